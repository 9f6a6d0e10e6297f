/*
 * Checks EventLog through the LogsTest fixture: each start() opens a panel run on the data
 * folder's database with the given ring sizes and loads the stored logs. Registrar_log writes
 * events into BD_Eventos at their ring position and into the grid at the same row. Num_evento is
 * the 1-based position of the next event. The tests follow the counter, caption and selected row
 * across appends, wrap-around, restarts, erasing and failed writes. A failed batch or erase leaves
 * the table, the stored counter and the grid as they were.
 */
#include "points/PointTable.h"
#include "support/LogsFixture.h"

using namespace telvara;
using namespace telvara::test;

namespace {

// Builds the expected (Indice, Nome) pairs in the same shape storedEvents() returns.
std::vector<QStringList> rows(std::initializer_list<std::pair<int, const char*>> list) {
    std::vector<QStringList> out;
    for (const auto& [i, nome] : list)
        out.push_back({QString::number(i), QLatin1String(nome)});
    return out;
}

} // namespace

using EventLogTest = LogsTest;

// On a first start the event caption shows -1 and the totals caption shows 0; both counters point
// at position 1. One event is stored as Indice 1 and shown in grid row 0, the selected row moves
// to 1 and the counter to 2, and captionChanged fires once.
TEST_F(EventLogTest, FirstStartShowsEmptyCaptionsAndTheFirstEventTakesRowZero) {
    PanelRun& p = start();
    EXPECT_TRUE(p.start.configCreated);
    EXPECT_EQ(QStringLiteral("Relatório de Eventos - Último n: -1"), p.events.caption());
    EXPECT_EQ(QStringLiteral("Relatório de Totalizações - Último n: 0"), p.totals.caption());
    EXPECT_EQ(1, p.events.Num_evento());
    EXPECT_EQ(1, p.totals.Num_eventoT());

    QStringList captions;
    QObject::connect(&p.events, &RecordRing::captionChanged,
                     [&](const QString& c) { captions << c; });
    p.events.Registrar_log(entrada(QStringLiteral("porta")));
    EXPECT_EQ(rows({{1, "porta"}}), storedEvents());
    EXPECT_EQ(QStringLiteral("1"), p.events.grid().cell(0, 0));
    EXPECT_EQ(QStringLiteral("porta"), p.events.grid().cell(0, 3));
    EXPECT_EQ(1, p.events.selectedRow());
    EXPECT_EQ(2, p.events.Num_evento());
    EXPECT_EQ(QStringList{QStringLiteral("Relatório de Eventos - Último n: 1")}, captions);
}

// In a ring of 5, the fifth event wraps the counter back to 1 and the selected row back to 0. e6
// and e7 then overwrite positions 1 and 2 and leave e3 to e5 in place.
TEST_F(EventLogTest, RingAppendsUpToItsSizeThenOverwritesFromPositionOne) {
    PanelRun& p = start(5);
    for (const char* n : {"e1", "e2", "e3", "e4", "e5"})
        p.events.Registrar_log(entrada(QLatin1String(n)));
    EXPECT_EQ(rows({{1, "e1"}, {2, "e2"}, {3, "e3"}, {4, "e4"}, {5, "e5"}}), storedEvents());
    EXPECT_EQ(1, p.events.Num_evento());
    EXPECT_EQ(0, p.events.selectedRow());
    EXPECT_EQ(QStringLiteral("Relatório de Eventos - Último n: 5"), p.events.caption());

    p.events.Registrar_log(entrada(QStringLiteral("e6")));
    p.events.Registrar_log(entrada(QStringLiteral("e7")));
    EXPECT_EQ(rows({{1, "e6"}, {2, "e7"}, {3, "e3"}, {4, "e4"}, {5, "e5"}}), storedEvents());
    EXPECT_EQ(QStringLiteral("e6"), p.events.grid().cell(0, 3));
    EXPECT_EQ(QStringLiteral("e7"), p.events.grid().cell(1, 3));
    EXPECT_EQ(QStringLiteral("e3"), p.events.grid().cell(2, 3));
    EXPECT_EQ(3, p.events.Num_evento());
}

// The saved counter says where the next event goes after a restart with a full ring; a counter
// outside the ring starts again at position 1.
TEST_F(EventLogTest, RestartWithSavedCounterOverwritesThatPosition) {
    struct Case {
        int saved;
        int first;
    };
    // A saved counter of 1 to 5 is kept as the next position; 0, 9 and -4 start at 1. Num_evento
    // still reports the saved value as read, and only nextRow is brought back into the ring.
    for (const Case c : {Case{3, 3}, Case{5, 5}, Case{1, 1}, Case{0, 1}, Case{9, 1}, Case{-4, 1}}) {
        SCOPED_TRACE(c.saved);
        wipe();
        PanelRun& p = start(5);
        for (const char* n : {"e1", "e2", "e3", "e4", "e5"})
            p.events.Registrar_log(entrada(QLatin1String(n)));
        p.config->setCounters(c.saved, 1);

        PanelRun& again = start(5);
        // A reloaded full ring of five shows 4 here, unlike the 5 shown right after writing them.
        EXPECT_EQ(QStringLiteral("Relatório de Eventos - Último n: 4"), again.events.caption());
        EXPECT_EQ(c.saved, again.events.Num_evento());
        EXPECT_EQ(c.first - 1, again.events.nextRow());
        EXPECT_EQ(QStringLiteral("e2"), again.events.grid().cell(1, 3));
        again.events.Registrar_log(entrada(QStringLiteral("x")));
        again.events.Registrar_log(entrada(QStringLiteral("y")));
        const auto s = storedEvents();
        ASSERT_EQ(5u, s.size());
        // The event after x wraps too: a first position of 5 gives a second position of 1, and 3
        // gives 4.
        const int second = c.first % 5 + 1;
        EXPECT_EQ((QStringList{QString::number(c.first), QStringLiteral("x")}), s[c.first - 1]);
        EXPECT_EQ((QStringList{QString::number(second), QStringLiteral("y")}), s[second - 1]);
        EXPECT_EQ(QStringLiteral("x"), again.events.grid().cell(c.first - 1, 3));
    }
}

// The counter is stored with each write, so a run that never reached FormClose resumes at the
// right position instead of overwriting its own latest events.
TEST_F(EventLogTest, CounterSurvivesAStopWithoutShutDown) {
    // Seven events in a ring of 5 leave the next position at 3, and one total moves its counter to
    // 2. Both are stored at once, with no close of the run.
    PanelRun& p = start(5, 4);
    for (const char* n : {"e1", "e2", "e3", "e4", "e5", "e6", "e7"})
        p.events.Registrar_log(entrada(QLatin1String(n)));
    p.totals.Registrar_Totalizador(PendingTotal{});
    EXPECT_EQ(QStringLiteral("3"), storedConfig("Ultimo_indice_registrado"));
    EXPECT_EQ(QStringLiteral("2"), storedConfig("Num_Totalizacoes"));

    PanelRun& again = start(5, 4);
    EXPECT_EQ(3, again.events.Num_evento());
    EXPECT_EQ(2, again.totals.Num_eventoT());
    again.events.Registrar_log(entrada(QStringLiteral("e8")));
    // e8 lands at position 3, after the e6 and e7 written before the restart.
    EXPECT_EQ(rows({{1, "e6"}, {2, "e7"}, {3, "e8"}, {4, "e4"}, {5, "e5"}}), storedEvents());
}

TEST_F(EventLogTest, EraseEmptiesTableAndGridAndTheNextEventIsNumberOne) {
    PanelRun& p = start(5);
    for (const char* n : {"e1", "e2", "e3", "e4", "e5", "e6", "e7"})
        p.events.Registrar_log(entrada(QLatin1String(n)));
    const QString caption = p.events.caption();

    // Erasing empties the table, all 9 grid columns of every row and the selected row, stores
    // counter 1 and leaves the caption unchanged.
    p.events.apagar();
    EXPECT_TRUE(storedEvents().empty());
    EXPECT_EQ(QStringLiteral("1"), storedConfig("Ultimo_indice_registrado"));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 9; ++c)
            EXPECT_TRUE(p.events.grid().cell(r, c).isEmpty());
    EXPECT_EQ(0, p.events.selectedRow());
    EXPECT_EQ(caption, p.events.caption());

    p.events.Registrar_log(entrada(QStringLiteral("novo")));
    EXPECT_EQ(rows({{1, "novo"}}), storedEvents());
    EXPECT_EQ(QStringLiteral("novo"), p.events.grid().cell(0, 3));
    // A fresh start reads counter 2, so the write of "novo" stored the counter too.
    EXPECT_EQ(2, start(5).events.Num_evento());
}

// The grid is emptied only once the table and the configuration record are done.
TEST_F(EventLogTest, EraseThatFailsInTheDatabaseErasesNothing) {
    struct Case {
        const char* name;
        const char* trigger;
    };
    // One trigger aborts the delete and the other the counter update, so each step of the erase is
    // made to fail in turn.
    const Case cases[] = {
        {"table", "CREATE TRIGGER t BEFORE DELETE ON BD_Eventos "
                  "BEGIN SELECT RAISE(ABORT, 'recusado'); END;"},
        {"configuration record", "CREATE TRIGGER t BEFORE UPDATE ON Bd_Valores "
                                 "BEGIN SELECT RAISE(ABORT, 'recusado'); END;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        PanelRun& p = start(5);
        for (const char* n : {"e1", "e2", "e3"})
            p.events.Registrar_log(entrada(QLatin1String(n)));
        sqlExec(path, QLatin1String(c.trigger));
        const auto stored = storedEvents();

        EXPECT_THROW(p.events.apagar(), DatabaseError);
        EXPECT_EQ(stored, storedEvents());
        // After three events the counter is 4, and nextRow, being zero-based, is 3.
        EXPECT_EQ(QStringLiteral("4"), storedConfig("Ultimo_indice_registrado"));
        EXPECT_EQ(QStringLiteral("e3"), p.events.grid().cell(2, 3));
        EXPECT_EQ(4, p.events.Num_evento());
        EXPECT_EQ(3, p.events.nextRow());
    }
}

// Each event's type is stored with " I/O:" and its Num_IO appended, which is nothing for an empty
// Num_IO, as in "Entrada I/O:4". The clock moves 61 seconds per event, so every record gets its
// own date and time.
TEST_F(EventLogTest, EveryKindOfEventIsStoredWithTheIoSuffixAndTheClockInLocalFormats) {
    PanelRun& p = start(10);
    const QString ip = QStringLiteral("10.0.0.7"), ns = QStringLiteral("1234567");
    const QString dash = QStringLiteral("-");
    struct Case {
        PendingEvent e;
        QString tipo;
    };
    // PendingEvent: Tipo_evento, Descricao_evento, Ip_log, Ns_log, Acao_log, Nome_IO, Num_IO
    const std::vector<Case> cases = {
        {{"Software", "ON", dash, dash, "Pronto...", "Iniciado", ""}, "Software I/O:"},
        {{"Conexão", "ON", ip, ns, "Alterado", "Conectou", ""}, "Conexão I/O:"},
        {{"Conexão", "OFF", ip, ns, "Alterado", "Desconectado", ""}, "Conexão I/O:"},
        {{"Entrada", "OFF", ip, ns, "Alterado", "Bomba 2", "4"}, "Entrada I/O:4"},
        {{"Alarme", "ALARM", ip, ns, "Acionado", "Nível", "9"}, "Alarme I/O:9"},
        {{"Comando", "PUL", ip, ns, "Enviado", "Portão", "12"}, "Comando I/O:12"},
    };
    int n = 0;
    for (const Case& c : cases) {
        clock.advanceSecs(61);
        p.events.Registrar_log(c.e);
        ++n;
        const QDateTime now = clock.now();
        // The grid columns follow the stored column order, from Indice to Acao.
        const QStringList expected = {QString::number(n),
                                      c.tipo,
                                      c.e.Descricao_evento,
                                      c.e.Nome_IO,
                                      c.e.Ip_log,
                                      c.e.Ns_log,
                                      now.toString(QStringLiteral("dd/MM/yyyy")),
                                      now.toString(QStringLiteral("HH:mm:ss")),
                                      c.e.Acao_log};
        const auto stored =
            sqlRows(path, QStringLiteral("SELECT Indice, Tipo_evento, Descricao, Nome, "
                                         "Ip_causador, Ns_causador, Data_evento, Hora_evento, "
                                         "Acao FROM BD_Eventos ORDER BY rowid"));
        EXPECT_EQ(expected, stored.at(static_cast<std::size_t>(n - 1)));
        QStringList grid;
        for (int col = 0; col < 9; ++col)
            grid << p.events.grid().cell(n - 1, col);
        EXPECT_EQ(expected, grid);
    }
    // Indice is stored as an integer, not as text.
    EXPECT_EQ(QStringLiteral("integer"),
              sqlRows(path, QStringLiteral("SELECT typeof(Indice) FROM BD_Eventos")).at(0).at(0));
}

// TimerRegLogTimer returns the number of events it wrote, 0 when none is queued. Pushing an event
// enables the timer flag, and the tick clears it. Each queued event becomes its own record in push
// order.
TEST_F(EventLogTest, EveryEventQueuedWithinOneTickBecomesItsOwnRecordInOrder) {
    PanelRun& p = start(5);
    PointTable points;
    EXPECT_EQ(0u, p.events.TimerRegLogTimer(points));
    {
        auto lock = points.lock();
        points.pushEvent(entrada(QStringLiteral("a"), QStringLiteral("ON")));
        points.pushEvent(entrada(QStringLiteral("b"), QStringLiteral("OFF")));
        points.pushEvent(entrada(QStringLiteral("c"), QStringLiteral("ON")));
        EXPECT_TRUE(points.TimerRegistraLog_Enabled());
    }
    EXPECT_EQ(3u, p.events.TimerRegLogTimer(points));
    {
        auto lock = points.lock();
        EXPECT_FALSE(points.TimerRegistraLog_Enabled());
    }
    EXPECT_EQ(rows({{1, "a"}, {2, "b"}, {3, "c"}}), storedEvents());
    EXPECT_EQ(QStringLiteral("OFF"), p.events.grid().cell(1, 2));
    EXPECT_EQ(QStringLiteral("Relatório de Eventos - Último n: 3"), p.events.caption());
    EXPECT_EQ(3, p.events.selectedRow());
    EXPECT_EQ(0u, p.events.TimerRegLogTimer(points));
    EXPECT_EQ(3u, storedEvents().size());
}

// A batch is one transaction: when one of its records cannot be written, none is, and the
// grid and the counter stay as they were; the next tick writes where this one would have.
TEST_F(EventLogTest, AFailedBatchStoresNothingAndChangesNothing) {
    // With 2 events the batch inserts rows; with 5 the ring is full and the batch updates existing
    // rows. That is why one trigger covers INSERT and the other UPDATE.
    for (int before : {2, 5}) { // while appending, and once the ring is full
        SCOPED_TRACE(before);
        wipe();
        PanelRun& p = start(5);
        for (int i = 1; i <= before; ++i)
            p.events.Registrar_log(entrada(QStringLiteral("e%1").arg(i)));
        sqlExec(path, QStringLiteral(
                          "CREATE TRIGGER t1 BEFORE INSERT ON BD_Eventos WHEN NEW.Nome = 'boom' "
                          "BEGIN SELECT RAISE(ABORT, 'recusado'); END;"
                          "CREATE TRIGGER t2 BEFORE UPDATE ON BD_Eventos WHEN NEW.Nome = 'boom' "
                          "BEGIN SELECT RAISE(ABORT, 'recusado'); END;"));
        const auto stored = storedEvents();
        const int counter = p.events.Num_evento();
        const QString row2 = p.events.grid().cell(2, 3);

        EXPECT_THROW(p.events.Registrar_log(std::deque<PendingEvent>{
                         entrada(QStringLiteral("ok1")), entrada(QStringLiteral("boom")),
                         entrada(QStringLiteral("ok2"))}),
                     DatabaseError);
        EXPECT_EQ(stored, storedEvents());
        EXPECT_EQ(counter, p.events.Num_evento());
        EXPECT_EQ(row2, p.events.grid().cell(2, 3));
        EXPECT_EQ(QString::number(counter), storedConfig("Ultimo_indice_registrado"));

        // The next write goes to the position the failed batch would have started at.
        p.events.Registrar_log(entrada(QStringLiteral("depois")));
        const auto after = storedEvents();
        EXPECT_EQ(QStringList({QString::number(counter), QStringLiteral("depois")}),
                  after.at(static_cast<std::size_t>(counter - 1)));
        EXPECT_EQ(QStringLiteral("ok"), integrityCheck(path));
    }
}

// A failed tick throws and keeps its events queued. An event pushed meanwhile queues behind them,
// so the next tick writes a, b and c in that order.
TEST_F(EventLogTest, EventsOfAFailedTickAreWrittenByTheNextOne) {
    PanelRun& p = start(5);
    PointTable points;
    sqlExec(path, QStringLiteral("CREATE TRIGGER t1 BEFORE INSERT ON BD_Eventos "
                                 "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;"));
    {
        auto lock = points.lock();
        points.pushEvent(entrada(QStringLiteral("a")));
        points.pushEvent(entrada(QStringLiteral("b")));
    }
    EXPECT_THROW(p.events.TimerRegLogTimer(points), DatabaseError);
    {
        auto lock = points.lock();
        points.pushEvent(entrada(QStringLiteral("c"))); // raised meanwhile
        EXPECT_EQ(3u, points.pendingEvents());
    }
    sqlExec(path, QStringLiteral("DROP TRIGGER t1;"));
    EXPECT_EQ(3u, p.events.TimerRegLogTimer(points));
    EXPECT_EQ(rows({{1, "a"}, {2, "b"}, {3, "c"}}), storedEvents());
}

TEST_F(EventLogTest, StartKeepsTheFirstRingPositionsOfAnOverfullTable) {
    QDir().mkpath(data.path(QStringLiteral("Orvanel")));
    { PanelRun create(path, clock, 5, 4); }
    for (int i = 1; i <= 8; ++i)
        sqlExec(path,
                QStringLiteral("INSERT INTO BD_Eventos (Indice, Nome) VALUES (%1, 'r%1')").arg(i));
    // Loading with a ring of 5 removes the 3 rows beyond position 5 and keeps r1 to r5.
    PanelRun& p = start(5);
    EXPECT_EQ(3, p.start.eventsRemoved);
    EXPECT_EQ(rows({{1, "r1"}, {2, "r2"}, {3, "r3"}, {4, "r4"}, {5, "r5"}}), storedEvents());
    EXPECT_EQ(QStringLiteral("r5"), p.events.grid().cell(4, 3));
    EXPECT_EQ(QStringLiteral("Relatório de Eventos - Último n: 4"), p.events.caption());
}

TEST_F(EventLogTest, MissingColumnFailsLoadAndWriteAndKeepsTheStoredRecords) {
    QDir().mkpath(data.path(QStringLiteral("Orvanel")));
    sqlExec(path, QStringLiteral("CREATE TABLE BD_Eventos (Indice INTEGER, Tipo_evento TEXT, "
                                 "Descricao TEXT, Nome TEXT, Ip_causador TEXT, Ns_causador TEXT, "
                                 "Data_evento TEXT, Hora_evento TEXT);"
                                 "INSERT INTO BD_Eventos (Indice, Nome) VALUES (1, 'antigo');"));
    // Created without loading, so the failing load below can be observed on its own.
    PanelRun p(path, clock, 5, 4, /*load*/ false);
    try {
        LogLifecycle::loadAtStart(p.events, p.totals, *p.config);
        ADD_FAILURE();
    } catch (const DatabaseError& e) {
        // The message names the missing column and the table.
        EXPECT_EQ(QStringLiteral("A coluna \"Acao\" não existe na tabela \"BD_Eventos\"."),
                  e.message());
    }
    // The counter is set by hand because the load failed, so the write below targets position 2.
    p.events.setNum_evento(2);
    EXPECT_THROW(p.events.Registrar_log(entrada(QStringLiteral("novo"))), DatabaseError);
    // The failed write leaves the old row as it was, the counter at 2 and grid row 1 empty.
    EXPECT_EQ(rows({{1, "antigo"}}), storedEvents());
    EXPECT_EQ(2, p.events.Num_evento());
    EXPECT_TRUE(p.events.grid().cell(1, 0).isEmpty());
}

// One batch fills each full ring and wraps its counter to 1, and one more record overwrites
// position 1. After the restart both counters are 2. The event caption shows 999 and the totals
// caption 5000, and the oldest records stay at the last grid rows.
TEST_F(EventLogTest, RealRingSizes) {
    PanelRun& p = start(kEventRingSize, kTotalizerRingSize);
    std::deque<PendingEvent> batch;
    for (int i = 1; i <= kEventRingSize; ++i)
        batch.push_back(entrada(QStringLiteral("e%1").arg(i)));
    p.events.Registrar_log(batch);
    std::deque<PendingTotal> totals;
    for (int i = 1; i <= kTotalizerRingSize; ++i)
        totals.push_back(PendingTotal{{}, {}, QString::number(i), {}, {}, {}});
    p.totals.Registrar_Totalizador(totals);
    EXPECT_EQ(1, p.events.Num_evento());
    EXPECT_EQ(1, p.totals.Num_eventoT());
    p.events.Registrar_log(entrada(QStringLiteral("volta")));
    p.totals.Registrar_Totalizador(PendingTotal{{}, {}, QStringLiteral("volta"), {}, {}, {}});

    PanelRun& again = start(kEventRingSize, kTotalizerRingSize);
    EXPECT_EQ(QStringLiteral("Relatório de Eventos - Último n: 999"), again.events.caption());
    EXPECT_EQ(QStringLiteral("Relatório de Totalizações - Último n: 5000"), again.totals.caption());
    EXPECT_EQ(2, again.events.Num_evento());
    EXPECT_EQ(2, again.totals.Num_eventoT());
    EXPECT_EQ(QStringLiteral("volta"), again.events.grid().cell(0, 3));
    EXPECT_EQ(QStringLiteral("e1000"), again.events.grid().cell(999, 3));
    EXPECT_EQ(QStringLiteral("volta"), again.totals.grid().cell(0, 4));
    EXPECT_EQ(QStringLiteral("5000"), again.totals.grid().cell(4999, 4));
    EXPECT_EQ(1000u, storedEvents().size());
}
