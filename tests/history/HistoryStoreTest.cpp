#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "points/PointTable.h"
#include "support/FakeClock.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>

namespace telvara {
namespace {

constexpr qint64 kDay = 24LL * 3600 * 1000;

class Store : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Bd"));
    SQLite::Database db{path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};

    static HistorySample sample(const QString& serial, int io, qint64 ms, double v) {
        return {serial,
                io,
                false,
                v,
                ms,
                QStringLiteral("Vazão"),
                QStringLiteral("m³/h"),
                QStringLiteral("VOLK-Orla")};
    }
    // Samples of two points, one a day for `days` days up to day `lastDay`.
    std::deque<HistorySample> days(int count, qint64 lastDay) {
        std::deque<HistorySample> s;
        for (int d = count - 1; d >= 0; --d) {
            s.push_back(sample(QStringLiteral("00001"), 9, (lastDay - d) * kDay, d));
            s.push_back(sample(QStringLiteral("00002"), 9, (lastDay - d) * kDay + 1, d));
        }
        return s;
    }
    qint64 rows() { return db.execAndGet("SELECT count(*) FROM Historico").getInt64(); }
    qint64 oldest() { return db.execAndGet("SELECT min(t) FROM Historico").getInt64(); }
};

TEST_F(Store, WrittenSamplesReadBackPerPointWithTheOneBeforeTheRange) {
    HistoryStore store(db);
    store.write(days(10, 100));
    store.write({sample(QStringLiteral("00001"), 9, 100 * kDay, 42)}); // same moment: replaced
    HistoryQuery q(path);
    const auto points = q.points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].serial, "00001");
    EXPECT_EQ(points[0].io, 9);
    EXPECT_EQ(points[0].name, "Vazão");
    EXPECT_EQ(points[0].unit, "m³/h");
    EXPECT_FALSE(points[0].digital);
    const auto r = q.range(points[0].id, 95 * kDay + 1, 100 * kDay);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r.front(), (TimeValue{95 * kDay, 5}));
    EXPECT_EQ(r.back(), (TimeValue{100 * kDay, 42}));
    const auto inside = q.range(points[0].id, 95 * kDay + 1, 97 * kDay - 1);
    ASSERT_EQ(inside.size(), 3u) << "the ones before and after, and day 96";
    EXPECT_EQ(inside.back(), (TimeValue{97 * kDay, 3}));
    EXPECT_TRUE(q.range(points[0].id, 200 * kDay, 201 * kDay).size() == 1u);
}

TEST_F(Store, QueryOfADatabaseWithoutHistoryFindsNothing) {
    db.exec("CREATE TABLE Bd_Valores (x)");
    HistoryQuery q(path);
    EXPECT_TRUE(q.points().empty());
    EXPECT_TRUE(q.range(1, 0, kDay).empty());
}

TEST_F(Store, RetentionTrimsOldestFirstInSmallSteps) {
    const struct {
        const char* what;
        Retention retention;
        int steps;
        qint64 rowsLeft, oldestLeft;
    } cases[] = {
        // 2 points x 100 days (days 1..100), now = day 100.
        {"age: 90 days kept, 2 steps of 8", {90 * kDay, 1'000'000, 8}, 2, 184, 9 * kDay},
        {"age: done in the end", {90 * kDay, 1'000'000, 8}, 10, 182, 10 * kDay},
        {"cap of 50 rows: one step of 100", {1000 * kDay, 50, 100}, 1, 100, 51 * kDay},
        {"cap of 50 rows: whole", {1000 * kDay, 50, 100}, 3, 50, 76 * kDay},
        {"cap: no more than the rows over it", {1000 * kDay, 195, 100}, 1, 195, 3 * kDay},
    };
    for (const auto& c : cases) {
        db.exec("DROP TABLE IF EXISTS Historico");
        db.exec("DROP TABLE IF EXISTS HistoricoPontos");
        HistoryStore store(db, c.retention);
        store.write(days(100, 100));
        for (int i = 0; i < c.steps; ++i)
            EXPECT_LE(store.trimStep(100 * kDay), c.retention.stepRows) << c.what;
        EXPECT_EQ(rows(), c.rowsLeft) << c.what;
        EXPECT_EQ(store.rowCount(), c.rowsLeft) << c.what;
        EXPECT_EQ(oldest(), c.oldestLeft) << c.what;
    }
}

TEST_F(Store, AtItsCapTheTableKeepsPaceWithSamplesFasterThanAStep) {
    // Two points with a sample every 100 ms each: 20 rows a second, four times a step's 5 rows.
    HistoryStore store(db, {1000 * kDay, 200, 5});
    const auto second = [](int s) {
        std::deque<HistorySample> out;
        for (int i = 0; i < 10; ++i)
            for (int io : {1, 2})
                out.push_back(sample(QStringLiteral("00001"), io, s * 1000 + i * 100, i));
        return out;
    };
    for (int s = 0; s < 10; ++s)
        store.write(second(s)); // at the cap
    for (int s = 10; s < 30; ++s) {
        const auto next = second(s);
        store.write(next);
        store.trimStep(s * 1000 + 999, static_cast<int>(next.size()));
        EXPECT_LE(rows(), 220) << "second " << s;
    }
    EXPECT_GE(oldest(), 18000) << "the oldest went first";
}

TEST_F(Store, WriterTakesTheRecordedSamplesAndKeepsThemWhenTheFileRefuses) {
    PointTable table;
    HistoryRecorder recorder;
    test::FakeClock clock{QDateTime::fromMSecsSinceEpoch(100 * kDay)};
    table.setCell(col::Numero, 0, QStringLiteral("00001"));
    table.setCell(col::IO, 0, QStringLiteral("1"));
    {
        auto l = table.lock();
        recorder.digitalRead(table, 0, true, clock.now());
        recorder.digitalRead(table, 0, false, clock.now().addMSecs(100));
    }
    {
        HistoryWriter refused(table, recorder, dir.filePath(QStringLiteral("nada/Bd")), clock);
        EXPECT_FALSE(refused.pass());
        EXPECT_FALSE(refused.lastError().isEmpty());
    }
    HistoryWriter writer(table, recorder, path, clock);
    EXPECT_TRUE(writer.pass());
    EXPECT_EQ(writer.written(), 2);
    EXPECT_EQ(rows(), 2);
    // The thread writes within its period and the rest at stop.
    HistoryWriter threaded(table, recorder, path, clock, {}, 50);
    threaded.start();
    {
        auto l = table.lock();
        recorder.digitalRead(table, 0, true, clock.now().addMSecs(200));
    }
    threaded.stop();
    {
        auto l = table.lock();
        recorder.digitalRead(table, 0, false, clock.now().addMSecs(300));
    }
    threaded.start();
    threaded.stop();
    EXPECT_EQ(rows(), 4) << threaded.lastError().toStdString();
}

// A long range is drawn from each minute's extremes: every pixel column keeps the smallest and
// largest value the samples give it (within the summary's minute), a one-sample spike included,
// and trimming takes
// the minutes of the samples it removes.
TEST_F(Store, LongRangesDrawFromMinuteExtremesThatKeepEveryColumnsMinAndMax) {
    HistoryStore store(db, Retention{.maxAgeMs = kDay, .maxRows = 1'000'000, .stepRows = 100'000});
    std::deque<HistorySample> s;
    const qint64 start = 10 * kDay;
    for (int i = 0; i < 2 * 8640; ++i) // two days, a sample every 10 s
        s.push_back(sample(QStringLiteral("00001"), 9, start + i * 10'000LL,
                           i == 12'345 ? 1000.0 : std::sin(i / 300.0) * 10));
    store.write(s);
    HistoryQuery q(path);
    const qint64 id = q.points().at(0).id;
    const struct {
        const char* what;
        qint64 from, to;
        int columns;
    } cases[] = {
        {"both days in 500 columns", start, start + 2 * kDay, 500},
        {"a day from mid-minute", start + kDay / 2 + 7'000, start + 3 * kDay / 2, 300},
        {"an hour: the samples themselves", start + kDay, start + kDay + 3'600'000, 400},
    };
    for (const auto& c : cases) {
        const auto all = q.range(id, c.from, c.to);
        const auto drawn = q.drawable(id, c.from, c.to, c.columns);
        // Every point drawn is a stored sample, and every column's smallest and largest sample
        // is drawn, at most a minute (the summary's step) from where it belongs.
        const auto stored = [&](const TimeValue& v) {
            return std::find(all.begin(), all.end(), v) != all.end();
        };
        EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(), stored)) << c.what;
        const qint64 width = (c.to - c.from) / c.columns;
        for (int col = 0; col < c.columns; ++col) {
            const qint64 a = c.from + col * width, b = a + width;
            double lo = 1e300, hi = -1e300, dlo = 1e300, dhi = -1e300;
            for (const TimeValue& v : all)
                if (v.ms >= a && v.ms < b)
                    lo = std::min(lo, v.value), hi = std::max(hi, v.value);
            for (const TimeValue& v : drawn)
                if (v.ms >= a - 60'000 && v.ms < b + 60'000)
                    dlo = std::min(dlo, v.value), dhi = std::max(dhi, v.value);
            if (lo <= hi) {
                EXPECT_LE(dlo, lo) << c.what << " column " << col;
                EXPECT_GE(dhi, hi) << c.what << " column " << col;
            }
        }
        EXPECT_EQ(
            std::count_if(all.begin(), all.end(), [](auto& v) { return v.value == 1000; }),
            std::count_if(drawn.begin(), drawn.end(), [](auto& v) { return v.value == 1000; }))
            << c.what << ": the spike";
        EXPECT_LE(drawn.size(), 4u * static_cast<std::size_t>(c.columns) + 2) << c.what;
        EXPECT_EQ(drawn.front(), all.front()) << c.what << ": where the line enters";
        EXPECT_EQ(drawn.back(), all.back()) << c.what << ": where it leaves";
    }
    store.trimStep(start + 2 * kDay);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM HistoricoMinuto WHERE minuto * 60000 < " +
                            std::to_string(start + kDay - 60'000))
                  .getInt64(),
              0);
    EXPECT_GT(db.execAndGet("SELECT count(*) FROM HistoricoMinuto").getInt64(), 1400);
}

} // namespace
} // namespace telvara
