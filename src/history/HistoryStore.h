#pragma once

#include "history/HistorySample.h"

#include <QString>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace telvara {

// How long history is kept and how much of it; trimming takes at most `stepRows` rows a call
// beyond what the caller has just written.
struct Retention {
    qint64 maxAgeMs = 90LL * 24 * 3600 * 1000;
    qint64 maxRows = 50'000'000;
    int stepRows = 2000;
};

// A point that has history.
struct HistoryPoint {
    qint64 id = 0;
    QString serial;
    int io = 0;
    bool digital = false;
    QString name;
    QString unit;
    QString model;
};

// Creates the history tables when missing: HistoricoPontos names the points, Historico holds
// (point, time, value) keyed by point and time, so a range of one point is one index walk, and
// HistoricoMinuto the smallest, largest, first and last value of each point in each minute (with
// their times), from which a long range is drawn without reading every sample, and
// HistoricoPresenca the spans of time each module was heard, which tell a silence from a state
// that held.
void createHistoryTables(SQLite::Database& db);

// The writing side of the history, on a connection of its own.
class HistoryStore {
public:
    explicit HistoryStore(SQLite::Database& db, Retention retention = {});
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Stores the samples, and when their modules were heard, in one transaction; all or none.
    // Two samples of a point at the same millisecond keep the later one. A module heard again
    // within the gap of the recording rules continues its span; later, a new span begins.
    void write(const std::deque<HistorySample>& samples, const std::vector<Heard>& heard = {});
    // One small trimming step, oldest first: rows older than the retention, then rows over the
    // cap. A step takes up to its `stepRows` plus the `justWritten` rows, so that a table at its
    // cap never outgrows it, however fast the samples come. Returns how many rows went.
    int trimStep(qint64 nowMs, int justWritten = 0);
    qint64 rowCount() const { return rows_; }

private:
    qint64 pointId(const HistorySample& s);
    int deleteOldest(qint64 point, qint64 upToMs, int limit);
    int trimRound(const std::vector<qint64>& ids, qint64 cutoff, int budget);
    qint64 capCutoff(const std::vector<qint64>& ids, qint64 nowMs);
    void writeHeard(const Heard& h);
    // Whether the heard span continues the module's newest stored span (as far as known here).
    bool continues(const Heard& h) const;
    static constexpr qint64 kHeardStepMs = 10'000;

    SQLite::Database& db_;
    Retention retention_;
    qint64 rows_ = 0;
    struct Known {
        qint64 id;
        QString name, unit, model;
        bool digital;
    };
    std::map<std::pair<QString, int>, Known> points_;
    // Each module's newest heard span as stored.
    std::map<QString, Span> spans_;
    std::size_t trimCursor_ = 0;
    // Prepared once: a write runs thousands of inserts and a trim step hundreds of deletes.
    std::unique_ptr<SQLite::Statement> insert_, deleteOldest_, minute_, minuteRead_, deleteMinutes_;
    std::optional<qint64> capCutoff_;
};

// Reading, on a read-only connection of its own (a worker thread's).
class HistoryQuery {
public:
    explicit HistoryQuery(const QString& path);
    ~HistoryQuery();
    HistoryQuery(const HistoryQuery&) = delete;
    HistoryQuery& operator=(const HistoryQuery&) = delete;

    // Every point with history, by serial and I/O number; none while the tables are missing.
    std::vector<HistoryPoint> points();
    // The samples of a point from `fromMs` to `toMs`, oldest first, between the last one before
    // `fromMs` and the first after `toMs` (where a line enters and leaves the range).
    std::vector<TimeValue> range(qint64 point, qint64 fromMs, qint64 toMs);
    // What a chart `columns` pixels wide draws of that range: the samples reduced per pixel
    // column, or, where a column spans a minute or more, each minute's first, smallest, largest
    // and last value reduced alike. Either way every column keeps its extremes and the value it
    // ends with.
    std::vector<TimeValue> drawable(qint64 point, qint64 fromMs, qint64 toMs, int columns);
    // The same with the gaps where the pen breaks: for an analog point wherever no sample is
    // stored for longer than the recording rules' gap, and for every point wherever its module
    // was not heard (as far as the file knows), up to `nowMs`.
    Trace trace(const HistoryPoint& point, qint64 fromMs, qint64 toMs, int columns, qint64 nowMs);
    // How many samples of the point lie from `fromMs` to `toMs`, and the next `limit` of them
    // after `afterMs` up to `toMs`, oldest first: an export's pages.
    qint64 count(qint64 point, qint64 fromMs, qint64 toMs);
    std::vector<TimeValue> page(qint64 point, qint64 afterMs, qint64 toMs, int limit);
    // When the module was heard between the two times, oldest first, with the span before.
    std::vector<Span> heard(const QString& serial, qint64 fromMs, qint64 toMs);

private:
    // The point's sample just before `ms` and just after it, where there is one.
    std::optional<TimeValue> lastBefore(qint64 point, qint64 ms);
    std::optional<TimeValue> firstAfter(qint64 point, qint64 ms);
    // The first row of a query of one point's (t, valor) bound to the point and a time.
    std::optional<TimeValue> oneSample(const char* sql, qint64 point, qint64 ms);
    // The values of drawable() before the reduction, with every time at which something was
    // stored (where gaps are looked for).
    std::vector<TimeValue> unreduced(qint64 point, qint64 fromMs, qint64 toMs, int columns,
                                     std::vector<qint64>* times);

    std::unique_ptr<SQLite::Database> db_;
};

} // namespace telvara
