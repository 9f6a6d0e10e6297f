/*
 * Tests the alarm store and the alarm center built on it. Each test works on a database file "Bd"
 * in a temporary directory, with a fake clock that starts at kStart. Tests build AlarmRecord
 * values with the fixture's record helper, hand them to AlarmStore::queue and write them with
 * writeStep. They then read the file back through AlarmStore::history, loadListed or the SqlProbe
 * helpers sqlValue and sqlRows. A PointTable and an AlarmCenter stand in for the running panel
 * when a restart, the event queue or stored options are checked.
 */
#include "alarms/AlarmStore.h"
#include "alarms/AlarmCenter.h"
#include "core/Database.h"
#include "points/PointTable.h"
#include "support/FakeClock.h"
#include "support/SqlProbe.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace telvara {
namespace {

// All test times are built from this instant with addSecs or addDays, so their order is known in
// advance.
const QDateTime kStart(QDate(2026, 3, 2), QTime(8, 0, 0));

class AlarmStoreTest : public testing::Test {
protected:
    // dir must stay declared before path. Members are built in declaration order and path comes
    // from dir's filePath, so swapping them would read a QTemporaryDir that does not exist yet.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Bd"));
    test::FakeClock clock{kStart};

    // Every record is point 6 of module 0000123. A closed one gets a return one second and an
    // acknowledgement two seconds after raisedAt, by "op". An open one leaves those unset and so
    // stays in the active list.
    AlarmRecord record(qint64 id, const QDateTime& raised, const QString& nome, bool closed) {
        AlarmRecord a;
        a.id = id;
        a.serial = QStringLiteral("0000123");
        a.io = QStringLiteral("6");
        a.nome = nome;
        a.raisedAt = raised;
        if (closed) {
            a.returnedAt = raised.addSecs(1);
            a.ackAt = raised.addSecs(2);
            a.ackBy = QStringLiteral("op");
        }
        return a;
    }
};

TEST_F(AlarmStoreTest, AnOlderDatabaseGainsTheTablesAndKeepsItsOwn) {
    { Database old(path); }
    const QString before = test::sqlValue(
        path, QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master WHERE name IN "
                             "('Bd_Valores','BD_Eventos','RegTotalizador')"));
    AlarmStore store(path);
    // A second store on the same file must open cleanly when the tables are already there.
    AlarmStore again(path); // a second start finds them there
    EXPECT_EQ(before, test::sqlValue(
                          path, QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master "
                                               "WHERE name IN ('Bd_Valores','BD_Eventos',"
                                               "'RegTotalizador')")));
    // Exactly two rows: both new tables exist, and neither was created twice.
    EXPECT_EQ("2", test::sqlValue(path, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                                       "name IN ('Alarmes','Alarmes_Opcoes')")));
}

// Through the alarm step, as the panel runs it: an alarm raised, the panel closed, opened again.
TEST_F(AlarmStoreTest, UnacknowledgedAlarmSurvivesARestartAndAcknowledgedOneLeaves) {
    PointTable table;
    table.setClock(clock);
    // Each reading is pushed under the table's lock. The last two numbers are the limits 10 and
    // 90, so 95 is above and 50 is back inside. The name is "P" plus the point, e.g. "P6".
    auto reading = [&](const QString& io, double v) {
        auto lock = table.lock();
        table.pushAnalogReading({QStringLiteral("0000123"), QStringLiteral("127.0.0.1"), io,
                                 QStringLiteral("P") + io, v, 10, 90});
    };
    {
        AlarmCenter center(clock, [] { return QStringLiteral("op"); });
        center.open(path);
        reading(QStringLiteral("6"), 95);
        reading(QStringLiteral("7"), 95);
        // One step raises both points; point 7 is pushed second, which is why it heads the list.
        center.step(table);
        center.acknowledge({center.listed().at(0).id}); // point 7, the newest
        // Moves the clock so the return comes one second after the raise.
        clock.advanceSecs(1);
        reading(QStringLiteral("7"), 50);
        // Point 7 is acknowledged and back at 50, so this step takes it off the list. Point 6 is
        // still at 95 and unacknowledged, so it stays.
        center.step(table);
        ASSERT_EQ(1u, center.listed().size());
    }
    // Reopening the same file stands for the restart. Only the unacknowledged alarm is loaded
    // back, while the file keeps both rows.
    AlarmCenter center(clock, [] { return QStringLiteral("op"); });
    center.open(path);
    ASSERT_EQ(1u, center.listed().size());
    EXPECT_EQ("P6", center.listed()[0].nome);
    EXPECT_EQ(1, center.unacknowledged());
    EXPECT_EQ("2", test::sqlValue(path, QStringLiteral("SELECT COUNT(*) FROM Alarmes")));
    auto lock = table.lock();
    QStringList events;
    // The table outlived both centers, so the events of the first run are still queued. The
    // expected list has no entry for the return of P7.
    for (const PendingEvent& e : table.takeEvents())
        events << e.Descricao_evento + QLatin1Char('/') + e.Nome_IO;
    EXPECT_EQ((QStringList{"ALARM/P6", "ALARM/P7", "RECONHECIDO/P7"}), events);
}

TEST_F(AlarmStoreTest, TrimKeepsTheNewestAndNeverAListedAlarm) {
    AlarmStore store(path);
    std::vector<AlarmRecord> records;
    // Record 1 is open and older than all others. Records 2 to 30 are closed, each raised id
    // seconds after kStart.
    records.push_back(record(1, kStart, QStringLiteral("aberto"), false));
    for (qint64 id = 2; id <= 30; ++id)
        records.push_back(record(id, kStart.addSecs(id), QStringLiteral("x"), true));
    store.queue(records);
    store.writeStep(std::chrono::hours(1));
    int removed = 0, steps = 0;
    // Each call cuts at most 4 rows and returns how many it cut, and 0 ends the loop. Going from
    // 30 rows to 10 takes 20 removals: five calls of 4, then a sixth that returns 0.
    while (int n = store.trimStep(10, 4)) {
        EXPECT_LE(n, 4);
        removed += n;
        ++steps;
    }
    EXPECT_EQ(20, removed);
    EXPECT_EQ(5, steps);
    // The 10 rows kept are open record 1, though it is the oldest, plus the nine newest, 22 to 30.
    // Row 21 is the newest of the 20 removed.
    EXPECT_EQ((std::vector<QStringList>{{"1"}, {"22"}}),
              test::sqlRows(path, QStringLiteral("SELECT Id FROM Alarmes WHERE Id IN (1, 21, 22) "
                                                 "ORDER BY Id")));
}

TEST_F(AlarmStoreTest, HistoryFiltersByDayAndNameNewestFirst) {
    AlarmStore store(path);
    // Record 1 is on day 0, record 2 at the start of day 1, record 3 an hour later and still open,
    // and record 4 on day 2. The names differ in case.
    store.queue({record(1, kStart, QStringLiteral("Tanque 1"), true),
                 record(2, kStart.addDays(1), QStringLiteral("Bomba"), true),
                 record(3, kStart.addDays(1).addSecs(3600), QStringLiteral("tanque 2"), false),
                 record(4, kStart.addDays(2), QStringLiteral("Tanque 1"), true)});
    store.writeStep(std::chrono::hours(1));
    auto ids = [&](AlarmFilter f) {
        std::vector<qint64> out;
        for (const AlarmRecord& a : AlarmStore::history(path, f))
            out.push_back(a.id);
        return out;
    };
    const QDate d0 = kStart.date();
    // The filter fields are start date, end date and name text, and an empty field sets no bound.
    // Each date bound takes in its whole day: start and end on day 1 give 3 and 2, and end day 1
    // alone adds 1. The open record 3 is part of the history.
    EXPECT_EQ((std::vector<qint64>{4, 3, 2, 1}), ids({}));
    EXPECT_EQ((std::vector<qint64>{3, 2}), ids({d0.addDays(1), d0.addDays(1), {}}));
    EXPECT_EQ((std::vector<qint64>{3, 2, 1}), ids({{}, d0.addDays(1), {}}));
    // The name is matched as a substring without regard to case, so it finds "Tanque 1" twice and
    // "tanque 2".
    EXPECT_EQ((std::vector<qint64>{4, 3, 1}), ids({{}, {}, QStringLiteral("TANQUE")}));
    EXPECT_EQ((std::vector<qint64>{4, 3}), ids({d0.addDays(1), {}, QStringLiteral("tanque")}));
}

// Upper case, accents and communication alarms, which have no point name of their own; and rows
// stored before the filter folded its text.
TEST_F(AlarmStoreTest, HistoryNameFilterIgnoresCaseAndAccentsAndFindsCommunication) {
    {
        // A table as an earlier version made it, with one alarm in it.
        Database old(path);
        // The old row in this table is matched by "pressao" below. That shows rows already in the
        // file when the store opens are searched too.
        old.exec(QStringLiteral(
            "CREATE TABLE Alarmes (Id INTEGER PRIMARY KEY, Ns TEXT, Ip TEXT, NumeroIO TEXT, "
            "Nome TEXT, Tipo INTEGER, Limite REAL, Valor_alarme REAL, Valor_agora REAL, Inicio "
            "TEXT, Retorno TEXT, Reconhecido_em TEXT, Reconhecido_por TEXT, Oscilando INTEGER)"));
        old.exec(QStringLiteral("INSERT INTO Alarmes (Id, Ns, Nome, Tipo, Inicio) VALUES "
                                "(1, '0000123', 'Pressão antiga', 0, '2026-03-01T08:00:00.000')"));
    }
    AlarmStore store(path);
    // A communication alarm from another module, with no point and an empty name. It must still be
    // found by its kind and by its serial.
    AlarmRecord comm = record(4, kStart, QString(), false);
    comm.kind = AlarmKind::Comunicacao;
    comm.serial = QStringLiteral("0000140");
    comm.io.clear();
    store.queue({record(2, kStart, QStringLiteral("pressão da linha"), true),
                 record(3, kStart, QStringLiteral("NÍVEL ÁGUA"), true), comm});
    store.writeStep(std::chrono::hours(1));
    const auto ids = [&](const QString& name) {
        std::vector<qint64> out;
        for (const AlarmRecord& a : AlarmStore::history(path, {{}, {}, name}))
            out.push_back(a.id);
        return out;
    };
    const struct {
        const char* typed;
        std::vector<qint64> found;
    } cases[] = {
        {"pressão", {2, 1}}, {"PRESSÃO", {2, 1}},    {"pressao", {2, 1}}, {"Pressâo", {2, 1}},
        {"nível água", {3}}, {"nivel agua", {3}},    {"comunica", {4}},   {"COMUNICAÇÃO", {4}},
        {"0000140", {4}},    {"0000123", {3, 2, 1}}, {"vazão", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, ids(QString::fromUtf8(c.typed))) << c.typed;
    // history gives the communication alarm the name "comunicação" though it was queued with none.
    EXPECT_EQ("comunicação",
              AlarmStore::history(path, {{}, {}, QStringLiteral("comun")}).at(0).nome);
}

// Another program holds the file's write lock for a while: nothing queued is lost, and it is all
// written once the lock goes.
TEST_F(AlarmStoreTest, ALockedFileKeepsTheQueueAndLosesNothing) {
    AlarmStore store(path);
    // A second connection to the same file. BEGIN IMMEDIATE takes its write lock until the
    // ROLLBACK below.
    Database locker(path);
    locker.exec(QStringLiteral("BEGIN IMMEDIATE"));
    store.queue({record(1, kStart, QStringLiteral("a"), false),
                 record(2, kStart, QStringLiteral("b"), false)});
    // The failed write throws DatabaseError and leaves both records queued.
    EXPECT_THROW(store.writeStep(), DatabaseError);
    EXPECT_EQ(2u, store.queued());
    AlarmRecord changed = record(1, kStart, QStringLiteral("a"), true);
    // Record 1 comes again, now closed, along with new record 3. Same-Id copies replace each
    // other, so the count goes to 3, not 4.
    store.queue({changed, record(3, kStart, QStringLiteral("c"), false)});
    EXPECT_THROW(store.writeStep(), DatabaseError);
    EXPECT_EQ(3u, store.queued()) << "a newer copy replaces the older one";
    locker.exec(QStringLiteral("ROLLBACK"));
    // Once the lock is gone, one call writes all three and empties the queue. Row 1 carries "op",
    // so the newer copy is the one stored.
    EXPECT_EQ(3u, store.writeStep(std::chrono::seconds(5)));
    EXPECT_EQ(0u, store.queued());
    EXPECT_EQ((std::vector<QStringList>{{"1", "op"}, {"2", ""}, {"3", ""}}),
              test::sqlRows(path, QStringLiteral("SELECT Id, IFNULL(Reconhecido_por, '') FROM "
                                                 "Alarmes ORDER BY Id")));
}

// The mark of an alarm that oscillated survives the store.
TEST_F(AlarmStoreTest, AnAlarmThatOscillatedKeepsTheMark) {
    AlarmStore store(path);
    AlarmRecord now = record(1, kStart, QStringLiteral("a"), false);
    // Record 1 is open and still oscillating, record 2 is closed after oscillating, and record 3
    // is closed and plain.
    now.chattering = now.oscillated = true;
    AlarmRecord before = record(2, kStart, QStringLiteral("b"), true);
    before.oscillated = true;
    store.queue({now, before, record(3, kStart, QStringLiteral("c"), true)});
    store.writeStep(std::chrono::hours(1));
    // All three share raisedAt, so history orders them by Id, highest first: rows[0] is record 3
    // and rows[2] is record 1.
    const auto rows = AlarmStore::history(path, {});
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("normalizado, reconhecido", alarmStateText(rows[0]));
    EXPECT_EQ("normalizado, reconhecido (oscilou)", alarmStateText(rows[1]));
    EXPECT_EQ("oscilando", alarmStateText(rows[2]));
    // Only the open record is listed, and it comes back with its chattering flag.
    const auto listed = store.loadListed();
    ASSERT_EQ(1u, listed.size());
    EXPECT_TRUE(listed[0].chattering);
}

TEST_F(AlarmStoreTest, OptionsAreKeptInTheDatabase) {
    {
        AlarmCenter center(clock);
        center.open(path);
        // Sound repetition starts off in a new database.
        EXPECT_FALSE(center.soundRepeat());
        center.setSoundRepeat(true);
        // Options are stored per channel, keyed by serial and point.
        center.setOptions(QStringLiteral("0000123"), QStringLiteral("7"), {2.5, 12});
    }
    AlarmCenter center(clock);
    center.open(path);
    EXPECT_TRUE(center.soundRepeat());
    EXPECT_EQ((ChannelOptions{2.5, 12}),
              center.options(QStringLiteral("0000123"), QStringLiteral("7")));
    // A channel never set gets default ChannelOptions.
    EXPECT_EQ(ChannelOptions{}, center.options(QStringLiteral("0000123"), QStringLiteral("8")));
}

} // namespace
} // namespace telvara
