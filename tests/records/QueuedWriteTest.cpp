#include "points/PointTable.h"
#include "support/LogsFixture.h"

#include <chrono>

using namespace telvara;
using namespace telvara::test;

namespace {

// The queues as the panel feeds them: the point table stamps what it queues with the test's clock.
class QueuedWrite : public LogsTest {
protected:
    PointTable points;
    QueuedWrite() { points.setClock(clock); }

    void raise(const QString& nome) {
        auto lock = points.lock();
        points.pushEvent(entrada(nome));
    }
    std::size_t waiting() {
        auto lock = points.lock();
        return points.pendingEvents();
    }
    // (Nome, Data_evento, Hora_evento) in storage order.
    std::vector<QStringList> stamped() const {
        return sqlRows(path, QStringLiteral("SELECT Nome, Data_evento, Hora_evento FROM "
                                            "BD_Eventos ORDER BY rowid"));
    }
    static QStringList at(const QString& nome, const QDateTime& t) {
        return {nome, t.toString(QStringLiteral("dd/MM/yyyy")),
                t.toString(QStringLiteral("HH:mm:ss"))};
    }
};

} // namespace

// An event keeps the moment it was raised however late it is written: a tick later, after a
// failed tick, the next day; one written at once by its producer takes the moment of writing.
TEST_F(QueuedWrite, EveryEventIsStoredWithTheTimeItWasRaised) {
    PanelRun& p = start(10);
    const QDateTime t0 = clock.now();
    raise(QStringLiteral("cedo"));
    clock.advanceSecs(37);
    raise(QStringLiteral("depois"));
    const QDateTime t1 = clock.now();

    // Locked by another program across midnight: the tick fails and keeps both.
    sqlExec(path, QStringLiteral("CREATE TRIGGER t1 BEFORE INSERT ON BD_Eventos "
                                 "BEGIN SELECT RAISE(ABORT, 'ocupado'); END;"));
    clock.advanceSecs(12 * 3600);
    EXPECT_THROW(p.events.TimerRegLogTimer(points), DatabaseError);
    sqlExec(path, QStringLiteral("DROP TRIGGER t1;"));
    clock.advanceSecs(3);
    EXPECT_EQ(2u, p.events.TimerRegLogTimer(points));

    clock.advanceSecs(5);
    p.events.Registrar_log(entrada(QStringLiteral("direto")));
    EXPECT_EQ(
        (std::vector<QStringList>{at("cedo", t0), at("depois", t1), at("direto", clock.now())}),
        stamped());
    EXPECT_EQ(t0.toString(QStringLiteral("HH:mm:ss")), p.events.grid().cell(0, 7))
        << "the grid row shows what the record holds";
}

TEST_F(QueuedWrite, TotalsAreStampedWhenQueued) {
    const QDateTime t0 = clock.now();
    {
        auto lock = points.lock();
        points.pushTotal(PendingTotal{QStringLiteral("09/03/2024"), QStringLiteral("13:00:00"),
                                      QStringLiteral("2,0000"), QStringLiteral("L"),
                                      QStringLiteral("10.0.0.7"), QStringLiteral("Bomba")});
    }
    clock.advanceSecs(600);
    auto lock = points.lock();
    EXPECT_EQ(t0, points.takeTotals().at(0).raisedAt);
}

// A step that runs out of time writes what it could, oldest first, and leaves the rest at the head
// of the queue, ahead of what is raised meanwhile: nothing is lost or reordered, and the ring's
// numbering runs on across the steps, wrapping as usual.
TEST_F(QueuedWrite, AStepOutOfTimeLeavesTheRestForTheNextTickInOrder) {
    PanelRun& p = start(5);
    for (int i = 1; i <= 4; ++i)
        raise(QStringLiteral("e%1").arg(i));
    std::size_t ticks = 0, written = 0;
    while (waiting() > 0 && ticks < 20) {
        // No time at all: each step still writes one event.
        const std::size_t n = p.events.TimerRegLogTimer(points, std::chrono::milliseconds(0));
        EXPECT_EQ(1u, n);
        written += n;
        if (++ticks == 2)
            for (int i = 5; i <= 7; ++i)
                raise(QStringLiteral("e%1").arg(i));
    }
    EXPECT_EQ(7u, written);
    EXPECT_EQ(7u, ticks);
    EXPECT_EQ(
        (std::vector<QStringList>{{"1", "e6"}, {"2", "e7"}, {"3", "e3"}, {"4", "e4"}, {"5", "e5"}}),
        storedEvents());
    EXPECT_EQ(3, p.events.Num_evento());
    EXPECT_EQ(QStringLiteral("3"), storedConfig("Ultimo_indice_registrado"));

    // With time to spare, one step takes the whole queue.
    for (int i = 8; i <= 11; ++i)
        raise(QStringLiteral("e%1").arg(i));
    EXPECT_EQ(4u, p.events.TimerRegLogTimer(points, std::chrono::seconds(60)));
    EXPECT_EQ(0u, waiting());
}
