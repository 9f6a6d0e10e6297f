/*
 * Tests superviseConnections, a pass run on a timer that watches each module's Rx1 receive
 * counter. When a module's counter has stood still long enough, the pass marks its rows
 * Desconectado, and it marks them Conectado again once the counter moves. It queues one connection
 * event per module whose state changes, not one per row. contador and heardRows carry state from
 * one pass to the next. After the fifth pass in a row with a silent module, the pass resets the
 * table, stops the server and lowers the timers. The fixture moves the test clock forward before
 * each pass, and heard() moves a block's counter as a received frame would. warnNoConnection is
 * tested too.
 */
#include "PointsFixture.h"

#include "app/ConnectionSupervision.h"

using namespace telvara;
using namespace telvara::test;

namespace {

class Supervision : public PointsFixture {
protected:
    // Counts passes in a row that found a silent module; it goes back to 0 once every module is
    // heard, and the fifth such pass resets everything.
    int contador = 0;
    HeardRows heardRows;
    // A pass on time: the shortest interval after the previous one.
    bool pass() { return passAfter(5500); }
    // The clock is moved before the call because silence is judged by elapsed time, so the tests
    // choose exactly how long passed with no frame.
    bool passAfter(qint64 ms) {
        clock.set(clock.now().addMSecs(ms));
        return superviseConnections(table, server, ui, contador, heardRows, clock);
    }
    // Each test raises all three flags under the table lock before running passes that should act.
    void enable() {
        auto l = table.lock();
        table.TimerOut_Enabled = true;
        table.TimerSuperv_Enabled = true;
        table.Timer_Carrega_Banco_Enabled = true;
    }
    // A frame of the module at `first` moved its counter.
    void heard(int first, int rows) {
        // Every row of the block gets the first row's counter plus one, so all of the block's rows
        // show the same moved value, as after a real frame.
        auto l = table.lock();
        const QString next = QString::number(table.cell(col::Rx1, first).toInt() + 1);
        for (int r = first; r < first + rows; ++r)
            table.setCell(col::Rx1, r, next);
    }
};

} // namespace

TEST_F(Supervision, NothingWhileLoweredOrEmpty) {
    EXPECT_FALSE(pass());
    enable();
    // A nonzero starting count shows that a pass over an empty table leaves it alone instead of
    // resetting it.
    contador = 3;
    EXPECT_FALSE(pass());
    EXPECT_EQ(3, contador) << "an empty table leaves the count as it was";
    EXPECT_EQ(0u, ui.intervals.count(PanelTimer::TimerOut));
}

TEST_F(Supervision, SilentModulesAreMarkedAndEveryModuleRaisesItsEvents) {
    enable();
    const int a = addBlock("1111112", 3);
    const int b = addBlock("2222212", 3);
    heard(a, 3);
    heard(b, 3);
    // With every module heard, the pass sets the TimerOut interval to 8500 ms; a pass that finds a
    // silent module sets it to 5500 ms instead.
    EXPECT_FALSE(pass());
    EXPECT_EQ(8500, ui.intervals[PanelTimer::TimerOut]);
    EXPECT_TRUE(events().empty()) << "rows already Conectado";

    // Only module a's counter moves, so this on-time pass finds b silent.
    heard(a, 3); // module b fell silent
    pass();
    EXPECT_EQ(5500, ui.intervals[PanelTimer::TimerOut]);
    EXPECT_EQ(1, contador);
    EXPECT_EQ("Conectado", cell(col::Evento, a + 1));
    for (int r = b; r < b + 3; ++r)
        EXPECT_EQ("Desconectado", cell(col::Evento, r));
    auto ev = events();
    ASSERT_EQ(1u, ev.size()) << "one event for the module, not one per row";
    EXPECT_EQ(
        (PendingEvent{"Conexão", "OFF", "127.0.0.1", "2222212", "Alterado", "Desconectado", ""}),
        ev[0]);

    // b is still silent on this pass, but it was already marked, so no new event is queued.
    heard(a, 3);
    pass();
    EXPECT_TRUE(events().empty()) << "still silent: no second event";
    // Both modules are heard, so b reconnects: one ON event named "Conectou" is queued and the
    // count goes back to 0.
    heard(a, 3);
    heard(b, 3);
    pass();
    ev = events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ("ON", ev[0].Descricao_evento);
    EXPECT_EQ("Conectou", ev[0].Nome_IO);
    EXPECT_EQ(0, contador);
}

TEST_F(Supervision, AlarmIsKeptWhileHeardAndReplacedWhenSilent) {
    enable();
    const int a = addBlock("1111140", 11);
    set(col::Evento, a + 5, "ALARME");
    // Rows with an alarm keep it on a pass that finds the module heard. The second pass has no
    // frame before it, so the alarm is overwritten with Desconectado.
    heard(a, 11);
    pass();
    EXPECT_EQ("ALARME", cell(col::Evento, a + 5));
    pass();
    EXPECT_EQ("Desconectado", cell(col::Evento, a + 5));
}

// The module is never heard. Passes one to four return false and count 1 to 4; the fifth returns
// true and resets.
TEST_F(Supervision, FifthSilentPassResetsTheTableAndStopsTheServer) {
    enable();
    server.start();
    const int a = addBlock("1111112", 3);
    set(col::Unid, a, "kW");
    ui.pointDialogOpen = true;
    for (int k = 1; k <= 4; ++k)
        EXPECT_FALSE(pass()) << k;
    EXPECT_EQ(4, contador);
    EXPECT_TRUE(pass());
    EXPECT_EQ(0, contador);
    EXPECT_FALSE(server.running());
    // The reset zeroes Total_disp and clears Numero but keeps Unid. It sets the bare caption on
    // both the table and the port window, reports "Refreshed" status, lowers all three flags,
    // closes the point dialog and clears the grid once.
    EXPECT_EQ(0, table.Total_disp);
    EXPECT_EQ("", cell(col::Numero, a));
    EXPECT_EQ("kW", cell(col::Unid, a)) << "the automatic reset keeps Unid, Rx1 and Rx2";
    EXPECT_EQ(kBareCaption, table.caption);
    ASSERT_FALSE(ui.port.captions.isEmpty());
    EXPECT_EQ(kBareCaption, ui.port.captions.last());
    ASSERT_FALSE(ui.port.status.isEmpty());
    EXPECT_EQ("Status: Refreshed...", ui.port.status.last());
    EXPECT_FALSE(table.TimerOut_Enabled || table.TimerSuperv_Enabled ||
                 table.Timer_Carrega_Banco_Enabled);
    EXPECT_FALSE(ui.pointDialogOpen);
    EXPECT_EQ(1, ui.gridClears);
}

// The alarm window is brought to the front on a pass only while it is shown and the point dialog
// is not open.
TEST_F(Supervision, VisibleAlarmIsBroughtToFrontUnlessTheDialogIsActive) {
    enable();
    ui.alarmShown = true;
    pass();
    EXPECT_EQ(1, ui.alarmRaised);
    ui.pointDialogOpen = true;
    pass();
    EXPECT_EQ(1, ui.alarmRaised);
}

TEST_F(Supervision, NoConnectionWarningIsShownOnce) {
    // While the TimerNinguemConectou flag is lowered, no message is shown. After it is raised, two
    // calls give a single message, and that timer is recorded as stopped.
    warnNoConnection(table, ui);
    EXPECT_TRUE(ui.messages.isEmpty());
    table.TimerNinguemConectou_Enabled = true;
    warnNoConnection(table, ui);
    warnNoConnection(table, ui);
    ASSERT_EQ(1, ui.messages.size());
    EXPECT_EQ(kNoConnectionWarning, ui.messages[0]);
    EXPECT_TRUE(kNoConnectionWarning.startsWith("Ceritfique-se que os módulos"));
    EXPECT_TRUE(ui.stopped[PanelTimer::TimerNinguemConectou]);
}

// Silence is measured in time: a pass that comes early, behind a window that stood still, does not
// take a module heard moments ago for silent; one whose counter stays still long enough is.
TEST_F(Supervision, APassThatComesEarlyDoesNotMakeAHeardModuleSilent) {
    struct Case {
        const char* name;
        std::vector<qint64> stillPasses; // ms after the previous pass, with no frame between
        const char* evento;              // of the module's rows after them
        int contador;
    };
    // Traced from the last frame, 2260 ms and then 2000 more (4260 ms in all) still count as
    // heard. 2260 and then 2740 more (5000 ms) count as silent, so the time behind an early pass
    // counts toward the silence.
    const std::vector<Case> cases = {
        {"early pass", {2260}, "Conectado", 0},
        {"two early passes", {2260, 2000}, "Conectado", 0},
        {"early then silent long enough", {2260, 2740}, "Desconectado", 1},
        {"on time", {5500}, "Desconectado", 1},
        {"late", {30000}, "Desconectado", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto l = table.lock();
            // Under the lock, the table is emptied before each case and the count is cleared, so
            // every case starts from one freshly heard block.
            table.reset(kColumns - 1);
        }
        contador = 0;
        enable();
        const int a = addBlock("1111112", 2);
        heard(a, 2);
        // This pass takes the frame in, and events() then drains whatever it queued, so only the
        // still passes that follow are counted.
        pass();
        events();
        for (qint64 ms : c.stillPasses)
            passAfter(ms);
        EXPECT_EQ(c.evento, cell(col::Evento, a));
        EXPECT_EQ(c.evento, cell(col::Evento, a + 1));
        EXPECT_EQ(c.contador, contador);
        // Only a case that ends Desconectado should leave an event, exactly one.
        EXPECT_EQ(QString(c.evento) == "Conectado" ? 0u : 1u, events().size())
            << "only a real silence is logged";
    }
}
