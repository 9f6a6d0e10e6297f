#include "health/ui/HealthWindow.h"
#include "support/QtPrinters.h"
#include "support/TestApplication.h"
#include "ui/RealMessageBoxes.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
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
    ModuleDetail detail(int module) override { return details[module]; }
    QString exportDaily(const QString& path) override {
        exportedTo = path;
        return {};
    }
    const LocaleFormats& formats() const override { return f; }
};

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
        view.all = {module(10114, HealthState::Normal, 0, 100),
                    module(20240, HealthState::Late, 5, 99.5),
                    module(30312, HealthState::Silent, 0, 81.25),
                    module(40420, HealthState::NoConnection, 2, 50)};
        view.details[20240].refusals = {
            {QDateTime(QDate(2026, 3, 2), QTime(8, 1, 5)).toMSecsSinceEpoch(), Refusal::BadDigits,
             QStringLiteral("'12a4' não é um número inteiro válido")}};
        view.details[30312].silences = {
            {QDateTime(QDate(2026, 3, 2), QTime(8, 2, 0)).toMSecsSinceEpoch(), -1},
            {QDateTime(QDate(2026, 3, 2), QTime(7, 50, 0)).toMSecsSinceEpoch(), 30500}};
        w = std::make_unique<HealthWindow>(view);
        w->setShowMsg([this](const QString& t) { messages << t; });
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    int rowOf(int number) const {
        for (int r = 0; r < w->Grade->rowCount(); ++r)
            if (w->Grade->item(r, HealthWindow::Modulo)->text() == serialText(number))
                return r;
        return -1;
    }
    void clickRow(int row) {
        const QRect cell = w->Grade->visualItemRect(w->Grade->item(row, HealthWindow::Modulo));
        QTest::mouseClick(w->Grade->viewport(), Qt::LeftButton, {}, cell.center());
    }
    void clickHeader(int column) {
        QHeaderView* h = w->Grade->horizontalHeader();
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
    EXPECT_EQ(w->Grade->item(rowOf(30312), HealthWindow::DispInicio)->text(), "81,25");
    EXPECT_EQ(w->Grade->item(rowOf(20240), HealthWindow::Idade)->text(), "3,5 s");
}

TEST_F(HealthWindowTest, SortsByAClickedColumnAndKeepsTheSelectionThroughRefreshes) {
    clickHeader(HealthWindow::Recusados); // ascending
    clickHeader(HealthWindow::Recusados); // descending: most refusals first
    EXPECT_EQ(w->Grade->item(0, HealthWindow::Modulo)->text(), serialText(20240));
    EXPECT_EQ(w->Grade->item(1, HealthWindow::Modulo)->text(), serialText(40420));

    clickRow(rowOf(20240));
    EXPECT_EQ(w->Recusas->rowCount(), 1);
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
    EXPECT_EQ(w->Silencios->item(0, 1)->text(), "em curso");
    EXPECT_EQ(w->Silencios->item(1, 0)->text(), "02/03/2026 07:50:00");
    EXPECT_EQ(w->Silencios->item(1, 1)->text(), "30,5 s");
    test::saveShot(w->grab().toImage(), QStringLiteral("saude-dos-modulos"));
}

TEST_F(HealthWindowTest, ExportsTheDailySummaryWhereTheOperatorSays) {
    w->setSavePath([](const QString& suggested) { return QDir::temp().filePath(suggested); });
    QTest::mouseClick(w->ButtonExportar, Qt::LeftButton);
    EXPECT_EQ(view.exportedTo, QDir::temp().filePath("saude_modulos.csv"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Resumo diário exportado"));
    EXPECT_FALSE(w->ButtonVerificar->isVisible()) << "no checkout offered without its dialog";
}

} // namespace
} // namespace telvara
