/*
 * Exercises the history database end to end: HistoryStore writes samples, minute summaries and
 * heard spans into an SQLite file and trims it, HistoryQuery opens the same file by path to list
 * points and read ranges, drawable reductions and traces, and HistoryWriter drains a
 * HistoryRecorder into it. Each test gets a fresh temporary file from the Store fixture, and case
 * loops drop the history tables so each HistoryStore starts empty. Some checks read the tables
 * with plain SQL to see what was stored, not only what a query returns.
 */
#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/PenTrace.h"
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
constexpr qint64 kHourMs = 3600LL * 1000;

// Fixture giving each test its own temporary directory and an SQLite file named Bd inside it,
// opened read-write and created if absent.
class Store : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Bd"));
    SQLite::Database db{path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};

    // Builds an analog sample (the false is its digital flag) with fixed name, unit and model;
    // serial, io, time and value come from the caller.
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
        // Counting d down emits days in time order, with day lastDay - d carrying the value d:
        // days(10, 100) gives day 91 the value 9 and day 100 the value 0. The second point sits 1
        // ms later so no two rows share a time.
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
    // Days 96 to 100 lie in the range and day 95, value 5, is the last sample before it, so six
    // values come back, ending with the replaced 42.
    const auto r = q.range(points[0].id, 95 * kDay + 1, 100 * kDay);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r.front(), (TimeValue{95 * kDay, 5}));
    EXPECT_EQ(r.back(), (TimeValue{100 * kDay, 42}));
    // The range ends 1 ms before day 97, so day 97 (value 3) comes back as the sample after it.
    const auto inside = q.range(points[0].id, 95 * kDay + 1, 97 * kDay - 1);
    ASSERT_EQ(inside.size(), 3u) << "the ones before and after, and day 96";
    EXPECT_EQ(inside.back(), (TimeValue{97 * kDay, 3}));
    EXPECT_TRUE(q.range(points[0].id, 200 * kDay, 201 * kDay).size() == 1u);
}

TEST_F(Store, QueryOfADatabaseWithoutHistoryFindsNothing) {
    // Only an unrelated table exists, so both calls must come back empty rather than fail.
    db.exec("CREATE TABLE Bd_Valores (x)");
    HistoryQuery q(path);
    EXPECT_TRUE(q.points().empty());
    EXPECT_TRUE(q.range(1, 0, kDay).empty());
}

TEST_F(Store, RetentionTrimsOldestFirstInSmallSteps) {
    // Now is day 100. Keeping 90 days makes days 1 to 9, 18 rows, too old: two 8-row steps clear
    // days 1 to 8, and ten steps stop at the cutoff. Over a 50-row cap 150 rows are excess: one
    // 100-row step leaves days 51 to 100, and a further step leaves the newest 25 days.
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
        // Each case starts from empty tables so its 200 rows are counted from scratch.
        db.exec("DROP TABLE IF EXISTS Historico");
        db.exec("DROP TABLE IF EXISTS HistoricoPontos");
        HistoryStore store(db, c.retention);
        store.write(days(100, 100));
        // trimStep returns how many rows it removed, which must stay within stepRows.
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
    // One second of samples for serial 00001: ten per io, 100 ms apart, 20 rows starting at s *
    // 1000 ms.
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
        // Passing the 20 rows just written lets this step match the inflow; at 5 rows a step alone
        // the table would grow by 15 rows a second.
        store.trimStep(s * 1000 + 999, static_cast<int>(next.size()));
        EXPECT_LE(rows(), 220) << "second " << s;
    }
    // 600 rows have been written by second 29 and about 200 remain, so only the latest seconds are
    // left.
    EXPECT_GE(oldest(), 18000) << "the oldest went first";
}

TEST_F(Store, WriterTakesTheRecordedSamplesAndKeepsThemWhenTheFileRefuses) {
    PointTable table;
    HistoryRecorder recorder;
    // The fake clock fixes the reads at day 100 and is handed to each writer.
    test::FakeClock clock{QDateTime::fromMSecsSinceEpoch(100 * kDay)};
    table.setCell(col::Numero, 0, QStringLiteral("00001"));
    table.setCell(col::IO, 0, QStringLiteral("1"));
    {
        auto l = table.lock();
        // Both reads are kept: the first as the point's first state, the second as a change.
        recorder.digitalRead(table, 0, true, clock.now());
        recorder.digitalRead(table, 0, false, clock.now().addMSecs(100));
    }
    {
        // The subdirectory nada is absent from the fresh temporary directory, so this writer
        // cannot open its file: pass fails with an error and the two samples wait in the recorder.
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
    // A second start and stop on the same writer also writes the sample recorded while it was
    // stopped, making four rows.
    threaded.start();
    threaded.stop();
    EXPECT_EQ(rows(), 4) << threaded.lastError().toStdString();
}

// A long range is drawn from each minute's extremes: every pixel column keeps the smallest and
// largest value the samples give it (within the summary's minute), a one-sample spike included,
// and trimming takes
// the minutes of the samples it removes.
TEST_F(Store, LongRangesDrawFromMinuteExtremesThatKeepEveryColumnsMinAndMax) {
    // A day's age limit, with a cap and step large enough that age alone decides what trimStep
    // removes.
    HistoryStore store(db, Retention{.maxAgeMs = kDay, .maxRows = 1'000'000, .stepRows = 100'000});
    std::deque<HistorySample> s;
    const qint64 start = 10 * kDay;
    // Two days of samples 10 s apart; the spike at i = 12,345 lies on the second day, far above
    // the sine's amplitude of 10.
    for (int i = 0; i < 2 * 8640; ++i) // two days, a sample every 10 s
        s.push_back(sample(QStringLiteral("00001"), 9, start + i * 10'000LL,
                           i == 12'345 ? 1000.0 : std::sin(i / 300.0) * 10));
    store.write(s);
    HistoryQuery q(path);
    const qint64 id = q.points().at(0).id;
    // Column widths: 345,600 ms for two days in 500 and 288,000 ms for a day in 300, both over a
    // minute, but 9,000 ms for the hour, under the 10 s between samples.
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
        // Up to four points a column, plus the two samples that bound the range.
        EXPECT_LE(drawn.size(), 4u * static_cast<std::size_t>(c.columns) + 2) << c.what;
        EXPECT_EQ(drawn.front(), all.front()) << c.what << ": where the line enters";
        EXPECT_EQ(drawn.back(), all.back()) << c.what << ": where it leaves";
    }
    // now is the end of the data, so with a day's age limit the first day's samples go, and their
    // minute summaries must go with them.
    store.trimStep(start + 2 * kDay);
    // Every minute starting more than a minute before the cutoff at start + kDay must be gone.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM HistoricoMinuto WHERE minuto * 60000 < " +
                            std::to_string(start + kDay - 60'000))
                  .getInt64(),
              0);
    EXPECT_GT(db.execAndGet("SELECT count(*) FROM HistoricoMinuto").getInt64(), 1400);
}

// The state a digital pen shows at `ms`: the last point drawn not after it.
std::optional<double> shownAt(const std::vector<TimeValue>& drawn, qint64 ms) {
    std::optional<double> v;
    for (const TimeValue& d : drawn)
        if (d.ms <= ms)
            v = d.value;
    return v;
}

// Over a day a pixel column spans more than a minute, so the chart draws from the minutes: the
// state a minute ends in is what holds until the next change, whatever happened inside it.
TEST_F(Store, DigitalPensOnLongRangesHoldTheStateEachMinuteEndedIn) {
    constexpr qint64 kMinute = 60'000;
    const qint64 m = 10 * kDay + 600 * kMinute; // a minute mid-range
    // In the first case minute m ends ON, so ON shows at m + 15 minutes, before the OFF at m + 30
    // minutes; in the pulse case the minute ends OFF after 200 ms ON, so OFF shows at m + 5
    // minutes.
    const struct {
        const char* what;
        std::vector<TimeValue> changes; // after an OFF at the day's start
        qint64 at;
        double shown;
    } cases[] = {
        {"ON, OFF, ON in a minute, then ON 30 minutes",
         {{m, 1}, {m + 10'000, 0}, {m + 20'000, 1}, {m + 30 * kMinute, 0}},
         m + 15 * kMinute,
         1},
        {"OFF, ON, OFF in a minute after ON, then OFF 30 minutes",
         {{m - 5 * kMinute, 1}, {m, 0}, {m + 10'000, 1}, {m + 20'000, 0}, {m + 30 * kMinute, 1}},
         m + 15 * kMinute,
         0},
        {"five changes in a minute ending ON",
         {{m, 1}, {m + 1000, 0}, {m + 2000, 1}, {m + 3000, 0}, {m + 4000, 1}},
         m + 10 * kMinute,
         1},
        {"a pulse of 200 ms, then OFF", {{m + 100, 1}, {m + 300, 0}}, m + 5 * kMinute, 0},
        {"ON in the minute's last millisecond", {{m + 59'999, 1}}, m + 20 * kMinute, 1},
        {"after the next change",
         {{m, 1}, {m + 5'000, 0}, {m + 90 * kMinute, 1}},
         m + 91 * kMinute,
         1},
    };
    for (const auto& c : cases) {
        db.exec("DROP TABLE IF EXISTS Historico");
        db.exec("DROP TABLE IF EXISTS HistoricoMinuto");
        db.exec("DROP TABLE IF EXISTS HistoricoPontos");
        HistoryStore store(db);
        std::deque<HistorySample> s{{"00001", 1, true, 0, 10 * kDay, "Bomba", "", "VOLK-Orla"}};
        for (const TimeValue& v : c.changes)
            s.push_back({"00001", 1, true, v.value, v.ms, "Bomba", "", "VOLK-Orla"});
        store.write(s);
        HistoryQuery q(path);
        const qint64 id = q.points().at(0).id;
        // A day over 800 columns is 108 s a column, more than a minute, so the drawing comes from
        // the minute summaries.
        const auto drawn = q.drawable(id, 10 * kDay, 11 * kDay, 800);
        EXPECT_EQ(shownAt(drawn, c.at), c.shown) << c.what;
        // Every state the minute went through is still drawn: the pulse shows.
        for (const TimeValue& v : c.changes)
            EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const TimeValue& d) {
                return d.value == v.value;
            })) << c.what;
    }
}

// A minute stores its first and last value only where they are not one of its extremes: a
// steady channel's minute of one sample, and a digital point's, cost no more than before.
TEST_F(Store, AMinuteStoresItsFirstAndLastOnlyWhereTheyAreNotAnExtreme) {
    HistoryStore store(db);
    const qint64 m = 10 * kDay;
    store.write({sample(QStringLiteral("00001"), 9, m, 5)});        // one sample
    store.write({sample(QStringLiteral("00001"), 9, m + 60'000, 5), // 5, 9, 1, 6
                 sample(QStringLiteral("00001"), 9, m + 61'000, 9)});
    store.write({sample(QStringLiteral("00001"), 9, m + 62'000, 1),
                 sample(QStringLiteral("00001"), 9, m + 63'000, 6)});
    // Returns a minute's summary as whether tprim is null, whether tult is null, and tult, or 0
    // when it is null.
    const auto row = [&](qint64 minute) {
        SQLite::Statement q(db, "SELECT tprim IS NULL, tult IS NULL, tult FROM HistoricoMinuto "
                                "WHERE minuto = ?");
        q.bind(1, static_cast<int64_t>(minute));
        EXPECT_TRUE(q.executeStep());
        return std::tuple<bool, bool, qint64>{
            q.getColumn(0).getInt() != 0, q.getColumn(1).getInt() != 0,
            q.getColumn(1).getInt() ? 0 : q.getColumn(2).getInt64()};
    };
    EXPECT_EQ(row(m / 60'000), std::make_tuple(true, true, qint64{0}));
    EXPECT_EQ(row(m / 60'000 + 1), std::make_tuple(false, false, m + 63'000))
        << "first 5 and last 6 are neither the smallest (1) nor the largest (9)";
    HistoryQuery q(path);
    // Both minutes draw all their samples: the first from its extremes, the second from its
    // extremes plus its first and last.
    EXPECT_EQ(q.drawable(q.points().at(0).id, m, m + kDay, 500),
              (std::vector<TimeValue>{
                  {m, 5}, {m + 60'000, 5}, {m + 61'000, 9}, {m + 62'000, 1}, {m + 63'000, 6}}));
}

// A file whose minute summary has only the extremes opens, gains the columns, and still draws.
TEST_F(Store, AMinuteSummaryWithoutFirstAndLastIsMigratedAndStillDrawn) {
    // Tables in a layout whose minute summary lacks tprim and tult, holding point 1 with two
    // samples in one minute.
    db.exec("CREATE TABLE HistoricoPontos (id INTEGER PRIMARY KEY, serie TEXT NOT NULL, "
            "io INTEGER NOT NULL, digital INTEGER NOT NULL, nome TEXT NOT NULL DEFAULT '', "
            "unidade TEXT NOT NULL DEFAULT '', modelo TEXT NOT NULL DEFAULT '', "
            "UNIQUE (serie, io))");
    db.exec("CREATE TABLE Historico (ponto INTEGER NOT NULL, t INTEGER NOT NULL, valor REAL "
            "NOT NULL, PRIMARY KEY (ponto, t)) WITHOUT ROWID");
    db.exec("CREATE TABLE HistoricoMinuto (ponto INTEGER NOT NULL, minuto INTEGER NOT NULL, "
            "vmin REAL NOT NULL, tmin INTEGER NOT NULL, vmax REAL NOT NULL, tmax INTEGER NOT "
            "NULL, PRIMARY KEY (ponto, minuto)) WITHOUT ROWID");
    db.exec("INSERT INTO HistoricoPontos VALUES (1, '00001', 9, 0, 'Nível', 'm', 'VOLK-Orla')");
    const qint64 t = 10 * kDay + 30'000;
    db.exec("INSERT INTO Historico VALUES (1, " + std::to_string(t) + ", 5), (1, " +
            std::to_string(t + 1000) + ", 7)");
    db.exec("INSERT INTO HistoricoMinuto VALUES (1, " + std::to_string(t / 60'000) + ", 5, " +
            std::to_string(t) + ", 7, " + std::to_string(t + 1000) + ")");
    {
        HistoryQuery old(path); // read as it is, before the panel migrates it
        EXPECT_EQ(old.drawable(1, 10 * kDay, 11 * kDay, 500),
                  (std::vector<TimeValue>{{t, 5}, {t + 1000, 7}}));
    }
    // Opening the store adds the missing columns; t + 2000 lands in t's minute.
    HistoryStore store(db);
    store.write({sample(QStringLiteral("00001"), 9, t + 2000, 6)});
    HistoryQuery q(path);
    EXPECT_EQ(q.drawable(1, 10 * kDay, 11 * kDay, 500),
              (std::vector<TimeValue>{{t, 5}, {t + 1000, 7}, {t + 2000, 6}}))
        << "the old minute keeps its extremes and ends where the new sample does";
    store.write({sample(QStringLiteral("00001"), 9, t + 120'000, 3),
                 sample(QStringLiteral("00001"), 9, t + 121'000, 4)});
    EXPECT_EQ(q.drawable(1, 10 * kDay, 11 * kDay, 500).back(), (TimeValue{t + 121'000, 4}));
}

// A week in which the panel stopped for 15 minutes and the module later fell silent: a steady
// level (a sample a minute) and a pump that switched on before the stop. Both pens break where
// nothing was heard, over a short range and over the whole week alike.
TEST_F(Store, OutagesAndSilencesAreGapsOfEveryPen) {
    constexpr qint64 kMinute = 60'000;
    const qint64 start = 10 * kDay;
    const qint64 stop = start + 3 * kDay, resume = stop + 15 * kMinute;
    // The last level sample and the second heard span end a minute before silent, so now is 15
    // minutes into the silence.
    const qint64 silent = start + 7 * kDay - 14 * kMinute, now = start + 7 * kDay;
    HistoryStore store(db);
    std::deque<HistorySample> s;
    for (qint64 t = start; t < silent; t += kMinute)
        if (t <= stop || t >= resume)
            s.push_back(sample(QStringLiteral("00001"), 9, t, 50));
    // The pump turns ON at day 11 and is next stored at resume, so only the heard spans show the
    // outage on its pen.
    s.push_back({"00001", 1, true, 1, start + kDay, "Bomba", "", "VOLK-Orla"});
    s.push_back({"00001", 1, true, 1, resume, "Bomba", "", "VOLK-Orla"}); // heard again
    // Heard spans for module 00001, one up to the stop and one from resume; between and after them
    // the module counts as silent.
    store.write(s, {{"00001", {start, stop}}, {"00001", {resume, silent - kMinute}}});
    HistoryQuery q(path);
    const auto points = q.points();
    const HistoryPoint& level = points.at(1).io == 9 ? points.at(1) : points.at(0);
    const HistoryPoint& pump = points.at(1).io == 1 ? points.at(1) : points.at(0);
    ASSERT_TRUE(pump.digital);
    const struct {
        const char* what;
        qint64 from, to;
        int columns;
    } ranges[] = {
        {"the week", start, now, 800},
        {"two hours around the stop", stop - kHourMs, stop + kHourMs, 800},
        {"the last hour", now - kHourMs, now, 800},
    };
    for (const auto& r : ranges) {
        for (const HistoryPoint& p : {level, pump}) {
            // now lets the trace treat the time since the last heard span as silence.
            const Trace t = q.trace(p, r.from, r.to, r.columns, now);
            const auto read = [&](qint64 ms) {
                return valueAt(t, ms);
            };
            // For ranges containing the stop, both pens read nothing 7 minutes into the outage and
            // a value a minute before the stop and a minute after resume.
            if (r.from <= stop) {
                EXPECT_EQ(read(stop + 7 * kMinute), std::nullopt) << r.what << p.io;
                EXPECT_TRUE(read(stop - kMinute)) << r.what << p.io;
                EXPECT_TRUE(read(resume + kMinute)) << r.what << p.io;
            }
            EXPECT_EQ(read(now - 5 * kMinute), std::nullopt) << r.what << p.io << ": silent";
            for (const auto& piece : tracePieces(t, p.digital, r.from, r.to, now))
                for (const TimeValue& v : piece) {
                    EXPECT_FALSE(v.ms > stop && v.ms < resume) << r.what << p.io;
                    EXPECT_LE(v.ms, silent) << r.what << p.io;
                }
        }
    }
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM HistoricoPresenca").getInt64(), 2);
    // Heard again within the gap continues the span; a span taken after a failure joins too.
    store.write({}, {{"00001", {silent - kMinute + 30'000, silent}}});
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM HistoricoPresenca").getInt64(), 2);
    EXPECT_EQ(db.execAndGet("SELECT max(fim) FROM HistoricoPresenca").getInt64(), silent);
}

} // namespace
} // namespace telvara
