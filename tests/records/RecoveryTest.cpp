#include "points/PointTable.h"
#include "records/RecoveryFile.h"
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

    const RecoveryFile::Items back = RecoveryFile::read(recovery);
    ASSERT_EQ(fields.size() + 1, back.events.size());
    ASSERT_EQ(fields.size(), back.totals.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(items.events[i], back.events[i]) << i;
        EXPECT_EQ(items.events[i].raisedAt, back.events[i].raisedAt) << i;
        EXPECT_EQ(items.totals[i], back.totals[i]) << i;
        EXPECT_EQ(items.totals[i].raisedAt, back.totals[i].raisedAt) << i;
    }
    EXPECT_EQ(QStringLiteral("depois"), back.events.back().Nome_IO);
    EXPECT_TRUE(RecoveryFile::read(data.path(QStringLiteral("nenhum"))).empty());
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
    EXPECT_EQ(3u, LogLifecycle::writeRecovered(again.events, again.totals, queued, recovery));
    EXPECT_FALSE(QFile::exists(recovery));
    EXPECT_EQ((std::vector<QStringList>{{"1", "antes", "14:05:07"},
                                        {"2", "a", "14:05:07"},
                                        {"3", "b", "14:05:08"},
                                        {"4", "c", "14:05:09"}}),
              stored());
    EXPECT_EQ(5, again.events.Num_evento());
}

// A start that finds the database busy keeps the recovered items at the head of the queue, ahead
// of what the panel raises next.
TEST_F(Recovery, ABusyStartQueuesTheRecoveredItemsFirst) {
    PanelRun& p = start(5);
    RecoveryFile::Items items;
    items.events = {entrada(QStringLiteral("r1")), entrada(QStringLiteral("r2"))};
    RecoveryFile::append(recovery, items);
    {
        SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        EXPECT_EQ(2u, LogLifecycle::writeRecovered(p.events, p.totals, queued, recovery));
        other.exec("ROLLBACK");
    }
    raise(QStringLiteral("novo"));
    EXPECT_EQ(3u, p.events.TimerRegLogTimer(queued));
    EXPECT_EQ((std::vector<QStringList>{{"1", "r1"}, {"2", "r2"}, {"3", "novo"}}), storedEvents());
}
