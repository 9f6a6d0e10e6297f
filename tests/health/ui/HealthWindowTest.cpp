/*
 * Checks the module health window against a fake view whose figures and details the tests edit
 * between refreshes. The fixture fills four modules, one for each health state, adds refusal and
 * silence details for two of them, builds the window over the view, collects its messages in a
 * list and shows it. Helpers find a module's row by its serial text in the Modulo column. They
 * click cells and headers through the viewports, so sorting and selection go through the table's
 * own mouse handling. Tests cover state text and colour, sorting with the selection kept across
 * refreshes, the daily export, the state column's width, and refusals from an unknown address.
 */
#include "health/ui/HealthWindow.h"
#include "support/QtPrinters.h"
#include "support/TestApplication.h"
#include "ui/RealMessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace telvara {
namespace {

// Figures as the counters would give them; the test changes them between refreshes.
class FakeView final : public HealthView {
public:
    std::vector<ModuleFigures> all;
    std::map<int, ModuleDetail> details;
    QString exportedTo;
    LocaleFormats f = LocaleFormats::brazilian();

    std::vector<ModuleFigures> figures() override { return all; }
    // operator[] inserts and returns an empty detail for a module with none set, so such a module
    // shows no refusals or silences.
    ModuleDetail detail(int module) override { return details[module]; }
    QString exportDaily(const QString& path) override {
        exportedTo = path;
        // Returns an empty string; the export test expects the success message after it.
        return {};
    }
    const LocaleFormats& formats() const override { return f; }
};

// Builds one module's figures: connections are 0 only for NoConnection, age is 3500 ms only for
// Late (shown as "3,5 s"), and a last reason is set only when refused is nonzero.
ModuleFigures module(int number, HealthState state, qint64 refused, double availability) {
    ModuleFigures m;
    m.module = number;
    m.serial = serialText(number);
    m.connections = state == HealthState::NoConnection ? 0 : 1;
    m.frames = 1000 + number;
    m.framesPerSecond = 1.0;
    m.ageMs = state == HealthState::Late ? 3500 : 400;
    m.refused = refused;
    m.lastReason = refused ? QStringLiteral("'12a4' não é um número inteiro válido") : QString();
    m.availabilityStart = m.availabilityToday = availability;
    m.state = state;
    return m;
}

class HealthWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureApplication(); }

    FakeView view;
    std::unique_ptr<HealthWindow> w;
    QStringList messages;

    void SetUp() override {
        // One module for each state, with 0, 5, 0 and 2 refusals.
        view.all = {module(10114, HealthState::Normal, 0, 100),
                    module(20240, HealthState::Late, 5, 99.5),
                    module(30312, HealthState::Silent, 0, 81.25),
                    module(40420, HealthState::NoConnection, 2, 50)};
        view.details[20240].refusals = {
            {QDateTime(QDate(2026, 3, 2), QTime(8, 1, 5)).toMSecsSinceEpoch(), Refusal::BadDigits,
             QStringLiteral("'12a4' não é um número inteiro válido")}};
        // A silence with -1 duration is still going on; the other lasted 30500 ms, shown as "30,5
        // s".
        view.details[30312].silences = {
            {QDateTime(QDate(2026, 3, 2), QTime(8, 2, 0)).toMSecsSinceEpoch(), -1},
            {QDateTime(QDate(2026, 3, 2), QTime(7, 50, 0)).toMSecsSinceEpoch(), 30500}};
        w = std::make_unique<HealthWindow>(view);
        // Messages go to the list instead of a box, so tests can count them.
        w->setShowMsg([this](const QString& t) { messages << t; });
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    int rowOf(int number) const {
        // Scanned each time, since sorting and refreshes move rows; -1 when no row matches.
        for (int r = 0; r < w->Grade->rowCount(); ++r)
            if (w->Grade->item(r, HealthWindow::Modulo)->text() == serialText(number))
                return r;
        return -1;
    }
    void clickRow(int row) {
        // The click lands at the centre of the Modulo cell, in viewport coordinates.
        const QRect cell = w->Grade->visualItemRect(w->Grade->item(row, HealthWindow::Modulo));
        QTest::mouseClick(w->Grade->viewport(), Qt::LeftButton, {}, cell.center());
    }
    void clickHeader(int column) {
        QHeaderView* h = w->Grade->horizontalHeader();
        // The point is the middle of the section, taken from its viewport position and size.
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2,
                                 h->height() / 2));
    }
};

TEST_F(HealthWindowTest, ShowsEachModuleWithItsStateInTextAndColour) {
    ASSERT_EQ(w->Grade->rowCount(), 4);
    const struct {
        int module;
        const char* text;
        QColor colour;
    } states[] = {{10114, "Normal", QColor(0x2E, 0x8B, 0x57)},
                  {20240, "Atrasado", QColor(0xE0, 0x8A, 0x00)},
                  {30312, "Desconectado", QColor(0xC6, 0x28, 0x28)},
                  {40420, "Sem conexão", QColor(0x75, 0x75, 0x75)}};
    for (const auto& s : states) {
        const int r = rowOf(s.module);
        ASSERT_GE(r, 0);
        const QTableWidgetItem* item = w->Grade->item(r, HealthWindow::Estado);
        EXPECT_EQ(item->text(), s.text);
        EXPECT_EQ(item->background().color(), s.colour) << s.text;
    }
    // The Brazilian formats use a decimal comma, so 81.25 reads "81,25".
    EXPECT_EQ(w->Grade->item(rowOf(30312), HealthWindow::DispInicio)->text(), "81,25");
    EXPECT_EQ(w->Grade->item(rowOf(20240), HealthWindow::Idade)->text(), "3,5 s");
}

TEST_F(HealthWindowTest, SortsByAClickedColumnAndKeepsTheSelectionThroughRefreshes) {
    clickHeader(HealthWindow::Recusados); // ascending
    clickHeader(HealthWindow::Recusados); // descending: most refusals first
    EXPECT_EQ(w->Grade->item(0, HealthWindow::Modulo)->text(), serialText(20240));
    // Descending by refusals: 20240 with 5, then 40420 with 2.
    EXPECT_EQ(w->Grade->item(1, HealthWindow::Modulo)->text(), serialText(40420));

    clickRow(rowOf(20240));
    EXPECT_EQ(w->Recusas->rowCount(), 1);
    // Column 1 shows the kind of refusal, not the reason text stored with it.
    EXPECT_EQ(w->Recusas->item(0, 1)->text(), "Valor analógico inválido");
    EXPECT_TRUE(w->LabelDetalhe->text().contains(serialText(20240)));

    // More refusals elsewhere move rows on the next refresh; the selection follows its module.
    view.all[3].refused = 9;
    w->refresh();
    EXPECT_EQ(w->Grade->item(0, HealthWindow::Modulo)->text(), serialText(40420));
    const auto selected = w->Grade->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(w->Grade->item(selected[0].row(), HealthWindow::Modulo)->text(), serialText(20240));
    EXPECT_EQ(w->Recusas->rowCount(), 1);

    clickRow(rowOf(30312));
    ASSERT_EQ(w->Silencios->rowCount(), 2);
    // The ongoing silence comes first and reads "em curso".
    EXPECT_EQ(w->Silencios->item(0, 1)->text(), "em curso");
    EXPECT_EQ(w->Silencios->item(1, 0)->text(), "02/03/2026 07:50:00");
    EXPECT_EQ(w->Silencios->item(1, 1)->text(), "30,5 s");
    test::saveShot(w->grab().toImage(), QStringLiteral("saude-dos-modulos"));
}

TEST_F(HealthWindowTest, ExportsTheDailySummaryIntoTheReportFolderWithoutADialog) {
    QTemporaryDir root;
    // The folder does not exist yet; the export has to create it.
    const QString folder = root.filePath(QStringLiteral("Orvabase/Registros"));
    w->setExportFolder(folder);
    QTest::mouseClick(w->ButtonExportar, Qt::LeftButton);
    EXPECT_EQ(QFileInfo(view.exportedTo).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(view.exportedTo).fileName().startsWith("Saude_modulos_"));
    EXPECT_TRUE(view.exportedTo.endsWith(".csv"));
    EXPECT_TRUE(QDir(folder).exists()) << "made when missing, as every export's";
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Resumo diário exportado"));
    EXPECT_TRUE(QApplication::topLevelWidgets().size() <= 2) << "no file dialog";
    // This window was built without a checkout dialog, so Verificar stays hidden.
    EXPECT_FALSE(w->ButtonVerificar->isVisible()) << "no checkout offered without its dialog";
}

// A state that turns long after the rows were sized still reads whole: "Desconectado", never
// "Descon...".
TEST_F(HealthWindowTest, TheStateColumnHoldsItsLongestWordAfterAChange) {
    view.all = {module(10114, HealthState::Normal, 0, 100)};
    // The first refresh sizes the column for "Normal"; the second must widen it to fit
    // "Desconectado" plus 8 pixels.
    w->refresh();
    view.all[0].state = HealthState::Silent;
    w->refresh();
    const QTableWidgetItem* state = w->Grade->item(0, HealthWindow::Estado);
    ASSERT_EQ(state->text(), "Desconectado");
    const int needed = w->Grade->fontMetrics().horizontalAdvance(state->text());
    EXPECT_GE(w->Grade->columnWidth(HealthWindow::Estado), needed + 8);
}

// Every refusal of the link, as the window shows it: each module's last reason, and the
// refusals from an address no module is known at in a row of their own.
TEST_F(HealthWindowTest, RefusalsOfEveryReasonAndFromAnUnknownAddressAreShown) {
    const qint64 t0 = QDateTime(QDate(2026, 3, 2), QTime(8, 1, 0)).toMSecsSinceEpoch();
    const struct {
        Refusal kind;
        const char* reason;
    } reasons[] = {
        {Refusal::BadSerial, "Número de série com caracteres que não são dígitos: \"0a202\""},
        {Refusal::WrongLength, "Quadro curto: termina antes da posição 5 (número de série)"},
        {Refusal::UnknownModel, "Modelo desconhecido: dígito de modelo \"9\""},
        {Refusal::BadDigits, "Valor analógico que não é um número: \"12a4\""},
        {Refusal::TableFull, "Tabela cheia: o módulo não cabe na grade"},
    };
    ModuleDetail& d = view.details[20240];
    d.refusals.clear();
    for (int i = 0; i < 5; ++i)
        d.refusals.insert(d.refusals.begin(),
                          {t0 + i * 1000, reasons[i].kind, QString::fromUtf8(reasons[i].reason)});
    view.all[1].refused = 5;
    view.all[1].lastReason = QString::fromUtf8(reasons[4].reason);
    ModuleFigures unknown;
    // Module -1 is the row for refusals from an address with no known module; its cell shows the
    // serial text followed by the address in parentheses.
    unknown.module = -1;
    unknown.serial = QStringLiteral("não identificado");
    unknown.address = QStringLiteral("10.0.0.77");
    unknown.refused = 2;
    unknown.lastReason = QString::fromUtf8(reasons[1].reason);
    unknown.state = HealthState::NoConnection;
    view.all.push_back(unknown);
    // The window reads the unknown row's detail under key -1.
    view.details[-1].refusals = {{t0, Refusal::WrongLength, QString::fromUtf8(reasons[1].reason)}};
    w->refresh();
    int unknownRow = -1;
    for (int r = 0; r < w->Grade->rowCount(); ++r)
        if (w->Grade->item(r, HealthWindow::Modulo)->text() == "não identificado (10.0.0.77)")
            unknownRow = r;
    ASSERT_GE(unknownRow, 0);
    EXPECT_EQ(w->Grade->item(unknownRow, HealthWindow::Recusados)->text(), "2");
    clickRow(unknownRow);
    EXPECT_EQ(w->Recusas->rowCount(), 1);
    EXPECT_TRUE(w->LabelDetalhe->text().contains("10.0.0.77"));
    clickRow(rowOf(20240));
    ASSERT_EQ(w->Recusas->rowCount(), 5);
    for (int i = 0; i < 5; ++i) {
        // Row 4 - i holds reasons[i], with its kind as refusalText gives it and its reason as
        // stored.
        EXPECT_EQ(w->Recusas->item(4 - i, 1)->text(), refusalText(reasons[i].kind));
        EXPECT_EQ(w->Recusas->item(4 - i, 2)->text(), QString::fromUtf8(reasons[i].reason));
    }
    w->resize(1400, 600);
    test::saveShot(w->grab().toImage(), QStringLiteral("saude-recusas"));
}

} // namespace
} // namespace telvara
