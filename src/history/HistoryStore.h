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
// HistoricoMinuto the smallest and largest value of each point in each minute (with their times),
// from which a long range is drawn without reading every sample.
void createHistoryTables(SQLite::Database& db);

// The writing side of the history, on a connection of its own.
class HistoryStore {
public:
    explicit HistoryStore(SQLite::Database& db, Retention retention = {});
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Stores the samples in one transaction; all or none. Two samples of a point at the same
    // millisecond keep the later one.
    void write(const std::deque<HistorySample>& samples);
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

    SQLite::Database& db_;
    Retention retention_;
    qint64 rows_ = 0;
    struct Known {
        qint64 id;
        QString name, unit, model;
        bool digital;
    };
    std::map<std::pair<QString, int>, Known> points_;
    std::size_t trimCursor_ = 0;
    // Prepared once: a write runs thousands of inserts and a trim step hundreds of deletes.
    std::unique_ptr<SQLite::Statement> insert_, deleteOldest_, minute_, deleteMinutes_;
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
    // column, or, where a column spans a minute or more, each minute's smallest and largest value
    // reduced alike. Either way every column keeps its extremes.
    std::vector<TimeValue> drawable(qint64 point, qint64 fromMs, qint64 toMs, int columns);

private:
    // The point's sample just before `ms` and just after it, where there is one.
    std::optional<TimeValue> lastBefore(qint64 point, qint64 ms);
    std::optional<TimeValue> firstAfter(qint64 point, qint64 ms);
    // The first row of a query of one point's (t, valor) bound to the point and a time.
    std::optional<TimeValue> oneSample(const char* sql, qint64 point, qint64 ms);

    std::unique_ptr<SQLite::Database> db_;
};

} // namespace telvara
