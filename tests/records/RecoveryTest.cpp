#include "points/PointTable.h"
#include "records/EventReport.h"
#include "records/RecoveryFile.h"
#include "records/RecoveryReplay.h"
#include "support/LogsFixture.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>

using namespace telvara;
using namespace telvara::test;

namespace {

class Recovery : public LogsTest {
protected:
    PointTable queued;
    QString recovery = RecoveryFile::pathFor(path);
    QString folder = data.path(QStringLiteral("Orvanel/Registros"));

    Recovery() {
        queued.setClock(clock);
        QDir().mkpath(folder);
    }
    void raise(const QString& nome) {
        auto lock = queued.lock();
        queued.pushEvent(entrada(nome));
    }
    ShutDownResult shutDown(PanelRun& p) {
        return LogLifecycle::saveAtClose(p.events, p.totals, *p.config, queued, folder, clock,
                                         recovery, std::chrono::milliseconds(300));
    }
    // (Indice, Nome, Hora_evento) in storage order.
    std::vector<QStringList> stored() const {
        return sqlRows(path, QStringLiteral("SELECT Indice, Nome, Hora_evento FROM BD_Eventos "
                                            "ORDER BY rowid"));
    }
};

} // namespace

// Whatever a field holds comes back as it was, with the moment it was raised.
TEST_F(Recovery, FileGivesBackEveryFieldAndTime) {
    const std::vector<QString> fields = {
        QString(),
        QStringLiteral("Portão Ç"),
        QStringLiteral("a\tb"),
        QStringLiteral("linha\nnova\r"),
        QStringLiteral("c:\\dir\\t"),
        QStringLiteral("\\"),
    };
    RecoveryFile::Items items;
    QDateTime t = clock.now().addMSecs(123);
    for (const QString& f : fields) {
        PendingEvent e{QStringLiteral("Entrada"),  f, QStringLiteral("10.0.0.7"), f,
                       QStringLiteral("Alterado"), f, QStringLiteral("3")};
        e.raisedAt = t;
        items.events.push_back(e);
        PendingTotal total{f, QStringLiteral("13:00:00"), QStringLiteral("1,5000"), f, f, f};
        total.raisedAt = t;
        items.totals.push_back(total);
        t = t.addSecs(3600);
    }
    RecoveryFile::append(recovery, items);
    RecoveryFile::Items more;
    more.events.push_back(entrada(QStringLiteral("depois")));
    RecoveryFile::append(recovery, more); // a second shut-down before any start

    const RecoveryFile::Reading reading = RecoveryFile::read(recovery);
    EXPECT_TRUE(reading.whole());
    const RecoveryFile::Items& back = reading.items;
    ASSERT_EQ(fields.size() + 1, back.events.size());
    ASSERT_EQ(fields.size(), back.totals.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(items.events[i], back.events[i]) << i;
        EXPECT_EQ(items.events[i].raisedAt, back.events[i].raisedAt) << i;
        EXPECT_EQ(items.totals[i], back.totals[i]) << i;
        EXPECT_EQ(items.totals[i].raisedAt, back.totals[i].raisedAt) << i;
    }
    EXPECT_EQ(QStringLiteral("depois"), back.events.back().Nome_IO);
    EXPECT_TRUE(RecoveryFile::read(data.path(QStringLiteral("nenhum"))).items.empty());
}

// Closing while another program holds the database: the close ends, the export lists the queued
// events as the records they will be, and the recovery file keeps them; the next start writes
// them first, in order, with their own times, numbered on from the saved counter.
TEST_F(Recovery, ShutDownOnALockedDatabaseLosesNothing) {
    {
        PanelRun& p = start(5);
        p.events.Registrar_log(entrada(QStringLiteral("antes")));
        SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        for (const char* n : {"a", "b", "c"}) {
            raise(QLatin1String(n));
            clock.advanceSecs(1);
        }
        const ShutDownResult done = shutDown(p);
        EXPECT_FALSE(done.failures.isEmpty());
        EXPECT_EQ(recovery, done.recoveryPath);
        EXPECT_EQ(3u, done.recovered);
        const QByteArray exported = fileBytes(done.exportPath);
        EXPECT_TRUE(exported.contains("1-Entrada I/O:3-ON-antes-"));
        EXPECT_TRUE(exported.contains("2-Entrada I/O:3-ON-a-10.0.0.7-1234567-09/03/2024-14:05:07"));
        EXPECT_TRUE(exported.contains("4-Entrada I/O:3-ON-c-10.0.0.7-1234567-09/03/2024-14:05:09"));
        other.exec("ROLLBACK");
    }
    clock.advanceSecs(3600);
    PanelRun& again = start(5);
    RecoveryReplay replay;
    replay.load(recovery, clock.now());
    EXPECT_TRUE(replay.step(again.events, again.totals, clock.now()));
    EXPECT_EQ(3u, replay.stored());
    EXPECT_FALSE(QFile::exists(recovery));
    EXPECT_EQ((std::vector<QStringList>{{"1", "antes", "14:05:07"},
                                        {"2", "a", "14:05:07"},
                                        {"3", "b", "14:05:08"},
                                        {"4", "c", "14:05:09"}}),
              stored());
    EXPECT_EQ(5, again.events.Num_evento());
}

// A start that finds the database busy keeps the file, and writes it, ahead of what the panel
// raises next, once the file is free.
TEST_F(Recovery, ABusyStartKeepsTheFileAndWritesItFirst) {
    PanelRun& p = start(5);
    RecoveryFile::Items items;
    items.events = {entrada(QStringLiteral("r1")), entrada(QStringLiteral("r2"))};
    RecoveryFile::append(recovery, items);
    RecoveryReplay replay;
    replay.load(recovery, clock.now());
    {
        SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        EXPECT_THROW(replay.step(p.events, p.totals, clock.now()), DatabaseError);
        other.exec("ROLLBACK");
    }
    EXPECT_TRUE(QFile::exists(recovery)) << "the file went before its items were stored";
    EXPECT_TRUE(replay.pending());
    raise(QStringLiteral("novo"));
    EXPECT_TRUE(replay.step(p.events, p.totals, clock.now()));
    EXPECT_EQ(1u, p.events.TimerRegLogTimer(queued));
    EXPECT_EQ((std::vector<QStringList>{{"1", "r1"}, {"2", "r2"}, {"3", "novo"}}), storedEvents());
    EXPECT_FALSE(QFile::exists(recovery));
}

namespace {

const char* const kGood1 =
    "E\t2024-03-09T10:00:00.000\tEntrada\tON\t10.0.0.7\t1234567\tAlterado\tp1\t3";
const char* const kGood2 =
    "E\t2024-03-09T10:00:01.500\tEntrada\tOFF\t10.0.0.7\t1234567\tAlterado\tp2\t3";
const char* const kTotal =
    "T\t2024-03-09T10:00:02.000\t09/03/2024\t09:00:00\t1,5000\tm3\t10.0.0.7\tt1";

struct Damaged {
    const char* name;
    QByteArray bytes;
    QStringList stored; // Nome of the events stored, in order
    int totals;         // totals stored
    int badLines;
    bool keptAside; // else removed
};

QByteArray text(std::initializer_list<QByteArray> lines, const QByteArray& end = "\n") {
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + end;
    return out;
}

} // namespace

// Whatever a damaged file holds: what can be read is stored, once, with its own time; a file not
// read whole is kept beside with the date, never deleted, and the message says how many items
// were stored, how many lines were kept aside and where.
TEST_F(Recovery, DamagedFilesStoreWhatCanBeReadAndKeepTheRestAside) {
    const QByteArray h = "telvara-pendentes 1";
    const std::vector<Damaged> cases = {
        {"whole", text({h, kGood1, kTotal, kGood2}), {"p1", "p2"}, 1, 0, false},
        {"byte-order mark", "\xEF\xBB\xBF" + text({h, kGood1, kGood2}), {"p1", "p2"}, 0, 0, false},
        {"CR LF line ends", text({h, kGood1, kTotal, kGood2}, "\r\n"), {"p1", "p2"}, 1, 0, false},
        {"another version", text({"telvara-pendentes 2", kGood1, kGood2}), {}, 0, 0, true},
        {"no header", text({kGood1, kGood2}), {}, 0, 0, true},
        {"a line of too few fields",
         text({h, kGood1, "E\t2024-03-09T10:00:00.000\tx", kGood2}),
         {"p1", "p2"},
         0,
         1,
         true},
        {"binary junk",
         text({h, kGood1, QByteArray("\x00\xff\xfe\x01\t\x80junk", 10), kGood2}),
         {"p1", "p2"},
         0,
         1,
         true},
        {"a cut last line", text({h, kGood1}) + QByteArray(kGood2).left(40), {"p1"}, 0, 1, true},
        {"a bad time",
         text({h, kGood1, "E\t2024-13-45T99:00:00.000\tEntrada\tON\tip\tns\tAlterado\tmau\t3",
               kGood2}),
         {"p1", "p2"},
         0,
         1,
         true},
        {"a time without its milliseconds",
         text({h, "E\t2024-03-09T10:00:00\tEntrada\tON\tip\tns\tAlterado\tmau\t3", kGood2}),
         {"p2"},
         0,
         1,
         true},
        {"an escape never written",
         text({h, kGood1, QByteArray(kGood2) + "\\q"}),
         {"p1"},
         0,
         1,
         true},
        {"an unknown kind",
         text({h, "X\t2024-03-09T10:00:00.000\ta\tb\tc\td\te\tf\tg", kGood1}),
         {"p1"},
         0,
         1,
         true},
    };
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        QDir(data.path(QStringLiteral("Orvanel"))).removeRecursively();
        PanelRun& p = start(5, 4);
        {
            QFile f(recovery);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        RecoveryReplay replay;
        replay.load(recovery, clock.now());
        EXPECT_TRUE(replay.step(p.events, p.totals, clock.now()));
        const QString said = replay.takeMessage();

        QStringList names;
        for (const QStringList& r :
             sqlRows(path, QStringLiteral("SELECT Nome, Tipo_evento, Hora_evento FROM BD_Eventos "
                                          "ORDER BY rowid"))) {
            names << r[0];
            EXPECT_EQ(QStringLiteral("Entrada I/O:3"), r[1]) << "CR or BOM taken as text";
            EXPECT_TRUE(r[2].startsWith(QStringLiteral("10:00:0")))
                << "not its own time: " << r[2].toStdString();
        }
        EXPECT_EQ(c.stored, names);
        EXPECT_EQ(static_cast<std::size_t>(c.totals),
                  sqlRows(path, QStringLiteral("SELECT * FROM RegTotalizador")).size());
        EXPECT_FALSE(QFile::exists(recovery));
        const QStringList aside = QDir(data.path(QStringLiteral("Orvanel")))
                                      .entryList({QStringLiteral("Bd.pendentes.*")});
        if (c.keptAside) {
            ASSERT_EQ(1, aside.size()) << said.toStdString();
            EXPECT_EQ(QStringLiteral("Bd.pendentes.2024-03-09_14-05-07.ilegivel"), aside[0]);
            EXPECT_EQ(c.bytes, fileBytes(data.path(QStringLiteral("Orvanel/") + aside[0])))
                << "the file kept aside is not the file as it was";
            EXPECT_TRUE(said.contains(
                QDir::toNativeSeparators(data.path(QStringLiteral("Orvanel/") + aside[0]))))
                << said.toStdString();
        } else {
            EXPECT_TRUE(aside.isEmpty());
        }
        if (c.badLines > 0)
            EXPECT_TRUE(said.contains(QStringLiteral("%1 gravados no banco de dados; %2 linha(s)")
                                          .arg(c.stored.size() + c.totals)
                                          .arg(c.badLines)))
                << said.toStdString();
        else if (!c.keptAside)
            EXPECT_TRUE(said.contains(
                QStringLiteral("%1 gravados no banco de dados.").arg(c.stored.size() + c.totals)))
                << said.toStdString();
        else
            EXPECT_TRUE(said.contains(QStringLiteral("nada foi gravado dele")))
                << said.toStdString();
    }
}

// A shut-down adds to a file the last start could not finish: its lines stay as they were, the
// bad one included, and the new items follow.
TEST_F(Recovery, AppendKeepsTheLinesAlreadyThere) {
    {
        QFile f(recovery);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text({"telvara-pendentes 1", kGood1, "lixo"}, "\r\n") + "E\tcortad");
    }
    RecoveryFile::Items items;
    items.events = {entrada(QStringLiteral("novo"))};
    items.events[0].raisedAt = clock.now();
    RecoveryFile::append(recovery, items);
    const RecoveryFile::Reading r = RecoveryFile::read(recovery);
    EXPECT_EQ(2, r.badLines);
    ASSERT_EQ(2u, r.items.events.size());
    EXPECT_EQ(QStringLiteral("p1"), r.items.events[0].Nome_IO);
    EXPECT_EQ(QStringLiteral("novo"), r.items.events[1].Nome_IO);

    // Not ours to add to: kept aside as it is, and a new file holds the items.
    const QByteArray foreign = text({"telvara-pendentes 9", "?"});
    {
        QFile f(recovery);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(foreign);
    }
    RecoveryFile::append(recovery, items, clock.now());
    EXPECT_EQ(foreign, fileBytes(data.path(
                           QStringLiteral("Orvanel/Bd.pendentes.2024-03-09_14-05-07.ilegivel"))));
    EXPECT_TRUE(RecoveryFile::read(recovery).whole());
}

// A replay cut short, by a kill between its commits or between the last commit and the removal
// of the file, goes on where it stopped: every item stored once.
TEST_F(Recovery, AReplayCutShortStoresNothingTwice) {
    RecoveryFile::Items items;
    for (const char* n : {"a", "b", "c", "d"}) {
        items.events.push_back(entrada(QLatin1String(n)));
        items.events.back().raisedAt = clock.now();
        items.events.push_back(items.events.back()); // the same event twice is two events
        clock.advanceSecs(1);
    }
    items.totals.push_back({"09/03/2024", "13:00:00", "1,5000", "m3", "10.0.0.7", "t"});
    items.totals.back().raisedAt = clock.now();
    RecoveryFile::append(recovery, items);
    const QByteArray file = fileBytes(recovery);
    const std::vector<QStringList> expected = {{"1", "a"}, {"2", "a"}, {"3", "b"}, {"4", "b"},
                                               {"5", "c"}, {"6", "c"}, {"7", "d"}, {"8", "d"}};
    {
        PanelRun& p = start(20, 4);
        RecoveryReplay cut;
        cut.load(recovery, clock.now());
        // A deadline already past writes one item a step: killed after the third step.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(cut.step(p.events, p.totals, clock.now(), {}));
        EXPECT_EQ(3u, storedEvents().size());
    }
    {
        // Killed after the last commit, before the file went: a file that cannot be removed
        // stands for it.
        PanelRun& p = start(20, 4);
        RecoveryReplay replay;
        replay.load(recovery, clock.now());
        ASSERT_TRUE(QFile::remove(recovery));
        ASSERT_TRUE(QDir().mkpath(recovery + QStringLiteral("/x")));
        EXPECT_THROW(replay.step(p.events, p.totals, clock.now()), ReportFileError);
        EXPECT_EQ(6u, replay.stored());
        EXPECT_EQ(expected, storedEvents());
        ASSERT_TRUE(QDir(recovery).removeRecursively());
        QFile f(recovery);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    PanelRun& p = start(20, 4);
    RecoveryReplay replay;
    replay.load(recovery, clock.now());
    EXPECT_TRUE(replay.step(p.events, p.totals, clock.now()));
    EXPECT_EQ(0u, replay.stored());
    EXPECT_EQ(expected, storedEvents());
    EXPECT_EQ(1u, sqlRows(path, QStringLiteral("SELECT * FROM RegTotalizador")).size());
    EXPECT_FALSE(QFile::exists(recovery));
    EXPECT_TRUE(replay.takeMessage().contains(QStringLiteral("9 gravados")));
}
