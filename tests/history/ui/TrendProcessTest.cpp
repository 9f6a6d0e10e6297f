// The history end to end: the module simulator's wave reaches the panel over loopback, is
// recorded and written, and reads back from the trend window's export; the event report's CSV
// holds the rows of its grid.
#include "history/ui/FormTendencias.h"
#include "records/CsvWriter.h"
#include "records/ui/Form_Registros.h"
#include "support/DataFolder.h"
#include "support/FreePort.h"
#include "support/SimulatorProgram.h"
#include "support/TestApplication.h"
#include "ui/ZUW_Mobile.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace telvara {
namespace {

class TrendProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureApplication(); }

    test::DataFolder data;
    QStringList messages;
    std::unique_ptr<TZUW_Mobile> w;
    test::SimulatorProgram modsim;
    std::uint16_t port = 0;

    void SetUp() override {
        data.useAsRoot();
        port = test::freePort();
        data.configure({.porta = QString::number(port), .ipSuperv = "127.0.0.9"});
        TZUW_Mobile::messageHook() = [this](QWidget*, const QString& t) {
            messages << t;
        };
        // The real clock: the history is stamped with it.
        w = std::make_unique<TZUW_Mobile>(SystemClock::instance(), LocaleFormats::brazilian());
        w->createWindows();
        w->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        modsim.end();
        w.reset();
    }
    // Lets the window's timers run for a while.
    static void runFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            QTest::qWait(20);
    }
    static bool runUntil(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!holds()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QTest::qWait(20);
        }
        return true;
    }
    static bool activate(QWidget* window) {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }
    static QStringList csvLines(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll();
        if (!bytes.startsWith("\xEF\xBB\xBF")) // the byte-order mark, not any three bytes
            return {QStringLiteral("(no byte-order mark)")};
        return QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
};

TEST_F(TrendProcess, SimulatorWaveReadsBackFromTheTrendExport) {
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, port,
                              {"--module", "vica", "--analog", "wave:4:20"}, 100));
    // The first analog input of the module, once registered, gets a scale of 0-100 % over the
    // raw 0-9999, as the operator's stored settings would give it.
    PointTable& table = w->panel().table();
    int row = -1;
    ASSERT_TRUE(runUntil(
        [&] {
            auto lock = table.lock();
            for (int r = 0; r < kRows; ++r)
                if (table.cell(col::Tipo, r) == "ENTRADA ANC") {
                    row = r;
                    return true;
                }
            return false;
        },
        30s));
    {
        auto lock = table.lock();
        const std::pair<int, const char*> settings[] = {
            {col::Param1, "0"}, {col::Param2, "9999"}, {col::Param3, "0"},    {col::Param4, "100"},
            {col::ALMin, "0"},  {col::ALMax, "0"},     {col::Nome, "Tanque"}, {col::Unid, "%"}};
        for (const auto& [column, text] : settings)
            table.setCell(column, row, QString::fromUtf8(text));
    }
    runFor(10s); // two and a half waves

    ASSERT_TRUE(activate(w.get()));
    w->StringGrid1->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
    TFormTendencias* t = w->FormTendencias();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(t));
    ASSERT_TRUE(runUntil([&] { return t->ListaPontos->topLevelItemCount() == 1; }, 10s));
    QTest::keyClicks(t->EditFiltro, QStringLiteral("Tanque"));
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < t->ListaPontos->topLevelItem(0)->childCount(); ++i)
        if (!t->ListaPontos->topLevelItem(0)->child(i)->isHidden())
            item = t->ListaPontos->topLevelItem(0)->child(i);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(t->ListaPontos->viewport(), Qt::LeftButton, {},
                      t->ListaPontos->visualItemRect(item).center());
    QTest::keyClick(t->ListaPontos, Qt::Key_Space);
    ASSERT_TRUE(runUntil([&] { return t->pens() == 1 && t->readsRunning() == 0; }, 10s));
    QTest::mouseClick(t->ButtonCsv, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !t->lastCsv().isEmpty(); }, 10s));

    std::vector<double> values;
    for (const QString& line : csvLines(t->lastCsv()).mid(1)) {
        const QStringList cells = line.split(';');
        ASSERT_EQ(cells.size(), 7) << line.toStdString();
        EXPECT_EQ(cells[4], "Tanque");
        EXPECT_EQ(cells[6], "%");
        values.push_back(QString(cells[5]).replace(',', '.').toDouble());
    }
    // The wave runs from 10 % to 90 % every 4 s: at ten frames a second and a deadband of
    // 0.5 %, nearly every frame is a sample; the export shows its top, its bottom and its
    // crossings of the middle.
    ASSERT_GE(values.size(), 60u);
    EXPECT_GT(*std::max_element(values.begin(), values.end()), 85);
    EXPECT_LT(*std::min_element(values.begin(), values.end()), 15);
    int crossings = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        crossings += (values[i - 1] < 50) != (values[i] < 50);
    EXPECT_GE(crossings, 4);

    // The event report's CSV: exactly the rows its grid shows.
    ASSERT_TRUE(activate(w.get()));
    w->StringGrid1->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    TForm_Registros& r = *w->windows().Form_Registros;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&r));
    messages.clear();
    QTest::mouseClick(r.ButtonCsv, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    const QString said = QStringLiteral("Arquivo CSV gravado em ");
    ASSERT_TRUE(messages[0].startsWith(said)) << messages[0].toStdString();
    const QStringList lines = csvLines(messages[0].mid(said.size()));
    const QAbstractItemModel* grid = r.StringGrid1->model();
    const QChar sep = CsvWriter::separatorFor(LocaleFormats::fromSystem());
    QStringList shown;
    for (int i = 0; i < grid->rowCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < grid->columnCount(); ++c)
            cells << CsvWriter::field(grid->index(i, c).data().toString(), sep);
        if (!cells.join(QString()).isEmpty())
            shown << cells.join(sep);
    }
    ASSERT_FALSE(shown.isEmpty()) << "the start event at least";
    EXPECT_EQ(lines.mid(1), shown);
}

} // namespace
} // namespace telvara
