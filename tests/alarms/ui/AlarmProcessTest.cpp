// The panel's main window with a simulated "VOLK-Vica" of the module simulator, on loopback.
#include "alarms/AlarmCenter.h"
#include "alarms/ui/AlarmBell.h"
#include "alarms/ui/FormAlarmes.h"
#include "support/DataFolder.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"
#include "support/TestApplication.h"
#include "ui/ZUW_Mobile.h"

#include <QApplication>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace telvara {
namespace {

using namespace std::chrono_literals;

// Runs the real main window against the module simulator program on a free loopback port. A data
// folder is used as the root and holds one stored point, so a value goes all the way from the link
// to the alarm list.
class AlarmProcess : public testing::Test {
protected:
    // Widgets need an application object, which is made once for the whole suite.
    static void SetUpTestSuite() { test::ensureApplication(); }

    test::DataFolder data;
    std::uint16_t port = test::freePort();
    test::FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    std::unique_ptr<TZUW_Mobile> w;
    test::SimulatorProgram modsim;
    // The simulator's "vica:00001": its first analog channel is point 6 of module 0000140.
    const QString serial = QStringLiteral("0000140");

    void SetUp() override {
        data.useAsRoot();
        // The configuration points the panel at the free port the simulator will use.
        data.configure({.porta = QString::number(port), .ipSuperv = "127.0.0.9"});
        // Raw 0 to 1000 is 0 to 100; above 50 is an alarm.
        data.storePoint({.ns = serial,
                         .io = "6",
                         .local = "Tanque",
                         .iniVar = "0",
                         .fimVar = "1000",
                         .iniEsc = "0",
                         .fimEsc = "100",
                         .spMin = "0",
                         .spMax = "50"});
        // Messages go to a hook that does nothing with them.
        TZUW_Mobile::messageHook() = [](QWidget*, const QString&) {
        };
        startWindow();
    }
    void TearDown() override {
        // The simulator is stopped before the window is destroyed.
        modsim.end();
        w.reset();
    }
    // Used by SetUp and again by the test to stand for a restart.
    void startWindow() {
        w = std::make_unique<TZUW_Mobile>(clock, LocaleFormats::brazilian());
        w->createWindows();
        w->show();
        QCoreApplication::processEvents();
    }
    AlarmCenter& center() { return w->panel().alarms(); }
    // The module sends its first channel's raw value every 100 ms; a running one is stopped first
    // and reconnects with the same serial number.
    void module(int raw) {
        modsim.end();
        ASSERT_TRUE(modsim.launch(
            TELVARA_MODSIM_EXE, port,
            {"--module", "vica:00001", "--analog", QString::number(raw) + ",0,0,0"}, 100));
    }
    // Lets the window's timers and the link run until `done` holds, for at most `limit`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // qWait runs the event loop, so the window's timers and socket keep working between
            // checks every 50 ms.
            QTest::qWait(50);
        }
        return true;
    }
    QString listedState() {
        const auto listed = center().listed();
        // Empty when nothing is listed; otherwise the state of the first row, the newest.
        return listed.empty() ? QString() : alarmStateText(listed.front());
    }
    int events(const char* descricao) {
        // Counts logged events of the stored point, whose local name is "Tanque".
        return test::sqlValue(data.database(),
                              QStringLiteral("SELECT COUNT(*) FROM BD_Eventos WHERE Descricao = "
                                             "'%1' AND Nome = 'Tanque'")
                                  .arg(QLatin1String(descricao)))
            .toInt();
    }
};

TEST_F(AlarmProcess, RaiseAcknowledgeReturnAndAnUnacknowledgedAlarmAfterARestart) {
    module(900);
    ASSERT_TRUE(runUntil([&] { return listedState() == "ativo, não reconhecido"; }))
        << "the stored limits are applied and the value of 90,00 raises the alarm";
    EXPECT_EQ("Tanque", center().listed().front().nome);
    EXPECT_EQ(1, w->ImageAlarmes->count());

    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->StringGrid1->setFocus();
    // F8 on the main grid opens the alarm list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
    TFormAlarmes* list = w->windows().FormAlarmes;
    ASSERT_TRUE(QTest::qWaitForWindowActive(list));
    // Clicking column 1 of row 0 selects the alarm, so Enter acknowledges it.
    const QRect cell = list->GridAtivos->visualRect(list->GridAtivos->model()->index(0, 1));
    QTest::mouseClick(list->GridAtivos->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ("ativo, reconhecido", listedState());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

    module(100);
    ASSERT_TRUE(runUntil([&] { return center().listed().empty(); }))
        << "back to 10,00, acknowledged: it leaves the list";
    ASSERT_TRUE(runUntil([&] { return events("ALARM") == 1 && events("RECONHECIDO") == 1; }))
        << "the event log holds the raise and the acknowledgement";
    EXPECT_EQ(0, w->ImageAlarmes->count());

    // Raw 950 scales to 95 (950 of 1000 is 95 of 100), the Valor_alarme the query below waits for.
    module(950);
    ASSERT_TRUE(runUntil([&] { return listedState() == "ativo, não reconhecido"; }));
    // Waits until the unacknowledged row is in the file before closing, so the restart has it to
    // load.
    ASSERT_TRUE(runUntil([&] {
        return test::sqlValue(data.database(),
                              QStringLiteral("SELECT COUNT(*) FROM Alarmes WHERE Reconhecido_em "
                                             "IS NULL AND Valor_alarme = 95")) == "1";
    })) << "stored";
    modsim.end();
    w.reset();

    // A new window on the same data folder. The alarm comes back from the file still
    // unacknowledged, with its raise value of 95.
    startWindow();
    ASSERT_EQ(1u, center().listed().size());
    EXPECT_EQ("ativo, não reconhecido", listedState());
    EXPECT_EQ(95, center().listed().front().valueRaised);
    // The timer slot is called directly so the bell's count is updated at once.
    w->TimerAlarmesTimer();
    EXPECT_EQ(1, w->ImageAlarmes->count());
}

} // namespace
} // namespace telvara
