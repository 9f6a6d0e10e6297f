/*
 * Keeps the point history in SQLite and reads it back for charts. The writer side caches the point
 * catalogue and each module's latest presence span. It writes each batch in one transaction that
 * also folds the samples into per-minute extremes and first and last values and extends presence
 * spans, then trims by age and by a row cap in bounded steps. The reader side opens the file
 * read-only and serves raw samples for narrow windows, minute summaries for wide ones, and the
 * gaps where a pen breaks. The writer's constructor creates the tables before preparing its
 * statements, because SQLite cannot prepare a statement against a missing table.
 */
#include "history/HistoryStore.h"

#include "history/PenTrace.h"
#include "history/RecordingRules.h"
#include "history/Reduction.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <limits>

namespace telvara {

namespace {

bool hasColumn(SQLite::Database& db, const char* table, const char* column) {
    SQLite::Statement q(db, std::string("SELECT 1 FROM pragma_table_info('") + table +
                                "') WHERE name = ?");
    q.bind(1, column);
    return q.executeStep();
}

} // namespace

// Every table is created only if absent, so each opening of a file, new or old, runs this.
void createHistoryTables(SQLite::Database& db) {
    // The catalogue gives each (serie, io) pair one integer id, which the sample and minute tables
    // key on.
    db.exec("CREATE TABLE IF NOT EXISTS HistoricoPontos ("
            "id INTEGER PRIMARY KEY, serie TEXT NOT NULL, io INTEGER NOT NULL, "
            "digital INTEGER NOT NULL, nome TEXT NOT NULL DEFAULT '', "
            "unidade TEXT NOT NULL DEFAULT '', modelo TEXT NOT NULL DEFAULT '', "
            "UNIQUE (serie, io))");
    // No row id: the key is the row, which keeps a sample near 20 bytes on disk.
    db.exec("CREATE TABLE IF NOT EXISTS Historico ("
            "ponto INTEGER NOT NULL, t INTEGER NOT NULL, valor REAL NOT NULL, "
            "PRIMARY KEY (ponto, t)) WITHOUT ROWID");
    // One row per point and minute (milliseconds divided by 60,000, rounded down), holding the
    // minute's lowest and highest value with their times.
    db.exec("CREATE TABLE IF NOT EXISTS HistoricoMinuto ("
            "ponto INTEGER NOT NULL, minuto INTEGER NOT NULL, "
            "vmin REAL NOT NULL, tmin INTEGER NOT NULL, vmax REAL NOT NULL, tmax INTEGER NOT NULL, "
            "vprim REAL, tprim INTEGER, vult REAL, tult INTEGER, "
            "PRIMARY KEY (ponto, minuto)) WITHOUT ROWID");
    // Presence spans of each module, keyed by where they begin.
    db.exec("CREATE TABLE IF NOT EXISTS HistoricoPresenca ("
            "serie TEXT NOT NULL, inicio INTEGER NOT NULL, fim INTEGER NOT NULL, "
            "PRIMARY KEY (serie, inicio)) WITHOUT ROWID");
    // Files from before the minute kept its first and last value: the columns are added empty,
    // and a minute without them reads as before, from its extremes.
    if (!hasColumn(db, "HistoricoMinuto", "tult"))
        db.exec("ALTER TABLE HistoricoMinuto ADD COLUMN vprim REAL; "
                "ALTER TABLE HistoricoMinuto ADD COLUMN tprim INTEGER; "
                "ALTER TABLE HistoricoMinuto ADD COLUMN vult REAL; "
                "ALTER TABLE HistoricoMinuto ADD COLUMN tult INTEGER");
}

// Loads the whole catalogue into points_ so that write() resolves ids without a query.
HistoryStore::HistoryStore(SQLite::Database& db, Retention retention)
    : db_(db)
    , retention_(retention) {
    createHistoryTables(db_);
    SQLite::Statement q(db_, "SELECT id, serie, io, nome, unidade, modelo, digital "
                             "FROM HistoricoPontos");
    while (q.executeStep())
        points_[{QString::fromStdString(q.getColumn(1).getString()), q.getColumn(2).getInt()}] =
            Known{q.getColumn(0).getInt64(), QString::fromStdString(q.getColumn(3).getString()),
                  QString::fromStdString(q.getColumn(4).getString()),
                  QString::fromStdString(q.getColumn(5).getString()), q.getColumn(6).getInt() != 0};
    // Counted once here; after this, write() and trimStep() keep rows_ up to date.
    rows_ = db_.execAndGet("SELECT count(*) FROM Historico").getInt64();
    insert_ = std::make_unique<SQLite::Statement>(
        db_, "INSERT OR REPLACE INTO Historico (ponto, t, valor) VALUES (?, ?, ?)");
    // ?1 is used twice, and the LIMIT sits in a subquery ordered by t, so only the point's oldest
    // rows up to ?2 go, at most ?3 of them.
    deleteOldest_ = std::make_unique<SQLite::Statement>(
        db_, "DELETE FROM Historico WHERE ponto = ?1 AND t IN "
             "(SELECT t FROM Historico WHERE ponto = ?1 AND t <= ?2 ORDER BY t LIMIT ?3)");
    // Within one statement every column reads the row as it was, so the times compare with the
    // old extremes.
    // A minute's first and last value are stored only where they are not one of its extremes
    // (so a steady channel's minute, one sample, costs no more than before); empty, they are
    // the earlier and the later extreme, which is also how a minute written before they were
    // kept reads.
    minuteRead_ = std::make_unique<SQLite::Statement>(
        db_, "SELECT vmin, tmin, vmax, tmax, vprim, tprim, vult, tult FROM HistoricoMinuto "
             "WHERE ponto = ? AND minuto = ?");
    // Replaces the whole minute row with values that write() has already merged with what was
    // stored.
    minute_ = std::make_unique<SQLite::Statement>(
        db_, "INSERT OR REPLACE INTO HistoricoMinuto (ponto, minuto, vmin, tmin, vmax, tmax, "
             "vprim, tprim, vult, tult) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The minutes before a point's oldest sample left.
    deleteMinutes_ = std::make_unique<SQLite::Statement>(
        db_, "DELETE FROM HistoricoMinuto WHERE ponto = ?1 AND minuto < "
             "coalesce((SELECT min(t) FROM Historico WHERE ponto = ?1) / 60000, "
             "9223372036854775807)");
}

HistoryStore::~HistoryStore() = default;

// On a cache hit the catalogue row is rewritten only when name, unit, model or kind changed, so a
// steady point costs no statement; on a miss a new row is inserted and its id cached.
qint64 HistoryStore::pointId(const HistorySample& s) {
    const auto key = std::make_pair(s.serial, s.io);
    auto it = points_.find(key);
    if (it != points_.end()) {
        Known& k = it->second;
        if (k.name != s.name || k.unit != s.unit || k.model != s.model || k.digital != s.digital) {
            SQLite::Statement u(db_, "UPDATE HistoricoPontos SET nome = ?, unidade = ?, "
                                     "modelo = ?, digital = ? WHERE id = ?");
            u.bind(1, s.name.toStdString());
            u.bind(2, s.unit.toStdString());
            u.bind(3, s.model.toStdString());
            u.bind(4, s.digital ? 1 : 0);
            u.bind(5, static_cast<int64_t>(k.id));
            u.exec();
            k.name = s.name;
            k.unit = s.unit;
            k.model = s.model;
            k.digital = s.digital;
        }
        return k.id;
    }
    SQLite::Statement i(db_, "INSERT INTO HistoricoPontos (serie, io, digital, nome, unidade, "
                             "modelo) VALUES (?, ?, ?, ?, ?, ?)");
    i.bind(1, s.serial.toStdString());
    i.bind(2, s.io);
    i.bind(3, s.digital ? 1 : 0);
    i.bind(4, s.name.toStdString());
    i.bind(5, s.unit.toStdString());
    i.bind(6, s.model.toStdString());
    i.exec();
    // Runs inside write()'s transaction; if that rolls back the id is gone, and write() restores
    // points_.
    const qint64 id = db_.getLastInsertRowid();
    points_[key] = Known{id, s.name, s.unit, s.model, s.digital};
    return id;
}

// Reads the module's latest stored span once per serial and caches it, then either stretches that
// span or starts a new one.
void HistoryStore::writeHeard(const Heard& h) {
    auto it = spans_.find(h.serial);
    if (it == spans_.end()) {
        SQLite::Statement q(db_, "SELECT inicio, fim FROM HistoricoPresenca WHERE serie = ? "
                                 "ORDER BY inicio DESC LIMIT 1");
        q.bind(1, h.serial.toStdString());
        if (q.executeStep())
            it =
                spans_.emplace(h.serial, Span{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()})
                    .first;
    }
    // Only a cached span can be continued; a serial with no stored span falls through to the
    // insert.
    if (continues(h)) {
        // A span grows in steps of a few seconds: a commit a second for it alone would flush
        // the disk for nothing a chart can show.
        if (h.span.toMs - it->second.toMs < kHeardStepMs)
            return;
        SQLite::Statement u(db_, "UPDATE HistoricoPresenca SET fim = ? WHERE serie = ? AND "
                                 "inicio = ?");
        u.bind(1, static_cast<int64_t>(h.span.toMs));
        u.bind(2, h.serial.toStdString());
        u.bind(3, static_cast<int64_t>(it->second.fromMs));
        u.exec();
        // The cache follows the stored end, so the next step is measured from what is on disk.
        it->second.toMs = h.span.toMs;
        return;
    }
    // A clock set back may bring a span that begins where another did: the later one stays.
    SQLite::Statement i(db_, "INSERT OR REPLACE INTO HistoricoPresenca (serie, inicio, fim) "
                             "VALUES (?, ?, ?)");
    i.bind(1, h.serial.toStdString());
    i.bind(2, static_cast<int64_t>(h.span.fromMs));
    i.bind(3, static_cast<int64_t>(h.span.toMs));
    i.exec();
    spans_[h.serial] = h.span;
}

// The new span must start at or after the cached one and no more than gapMs after its end; an
// overlap gives a negative difference and also continues.
bool HistoryStore::continues(const Heard& h) const {
    const auto it = spans_.find(h.serial);
    return it != spans_.end() && h.span.fromMs >= it->second.fromMs &&
           h.span.fromMs - it->second.toMs <= RecordingRules{}.gapMs();
}

void HistoryStore::write(const std::deque<HistorySample>& samples,
                         const std::vector<Heard>& heard) {
    // No samples, and every heard span would be skipped by writeHeard's step rule (also true when
    // heard is empty), so no transaction is opened; spans_.at finds the serial because continues
    // did.
    if (samples.empty() && std::all_of(heard.begin(), heard.end(), [this](const Heard& h) {
            return continues(h) && h.span.toMs - spans_.at(h.serial).toMs < kHeardStepMs;
        }))
        return;
    // Copies of both caches, restored on failure, because pointId and writeHeard change them as
    // they go.
    const auto known = points_;
    const auto spans = spans_;
    try {
        // IMMEDIATE takes the write lock at the start, so failing to get it happens before any
        // work is done.
        SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement& ins = *insert_;
        qint64 added = 0;
        struct Extremes {
            double vmin, vmax;
            qint64 tmin, tmax;
            double vfirst, vlast;
            qint64 tfirst, tlast;
        };
        std::map<std::pair<qint64, qint64>, Extremes> minutes;
        for (const HistorySample& s : samples) {
            const qint64 id = pointId(s);
            // Floor division, also for times before the epoch: ms 119,999 gives minute 1, and ms
            // -1 gives (0 / 60,000) - 1 = -1, as does ms -60,000.
            const auto key =
                std::make_pair(id, s.ms >= 0 ? s.ms / 60'000 : (s.ms + 1) / 60'000 - 1);
            // A minute's first sample in this batch seeds both extremes and both ends.
            auto [m, fresh] = minutes.try_emplace(
                key, Extremes{s.value, s.value, s.ms, s.ms, s.value, s.value, s.ms, s.ms});
            if (!fresh) {
                Extremes& e = m->second;
                if (s.value < e.vmin)
                    e.vmin = s.value, e.tmin = s.ms;
                if (s.value > e.vmax)
                    e.vmax = s.value, e.tmax = s.ms;
                if (s.ms < e.tfirst)
                    e.vfirst = s.value, e.tfirst = s.ms;
                // With >= for the last, the later of two samples at the same millisecond wins,
                // just as it replaces the earlier row in Historico.
                if (s.ms >= e.tlast)
                    e.vlast = s.value, e.tlast = s.ms;
            }
            // INSERT OR REPLACE: a sample at a millisecond the point already has overwrites the
            // stored one.
            ins.bind(1, static_cast<int64_t>(id));
            ins.bind(2, static_cast<int64_t>(s.ms));
            ins.bind(3, s.value);
            ins.exec();
            ins.reset();
            ++added;
        }
        SQLite::Statement& read = *minuteRead_;
        SQLite::Statement& up = *minute_;
        for (auto& [key, e] : minutes) {
            read.bind(1, static_cast<int64_t>(key.first));
            read.bind(2, static_cast<int64_t>(key.second));
            // Merges the stored minute into the batch's; on equal extremes the stored one is kept.
            if (read.executeStep()) {
                // The minute as stored so far: its samples came before this batch's, except a
                // sample written again at the same millisecond, which this batch replaces.
                const TimeValue lo{read.getColumn(1).getInt64(), read.getColumn(0).getDouble()};
                const TimeValue hi{read.getColumn(3).getInt64(), read.getColumn(2).getDouble()};
                // Empty first or last columns stand for the earlier or the later extreme.
                const TimeValue first =
                    read.getColumn(5).isNull()
                        ? (lo.ms <= hi.ms ? lo : hi)
                        : TimeValue{read.getColumn(5).getInt64(), read.getColumn(4).getDouble()};
                const TimeValue last =
                    read.getColumn(7).isNull()
                        ? (lo.ms >= hi.ms ? lo : hi)
                        : TimeValue{read.getColumn(7).getInt64(), read.getColumn(6).getDouble()};
                if (!(e.vmin < lo.value))
                    e.vmin = lo.value, e.tmin = lo.ms;
                if (!(e.vmax > hi.value))
                    e.vmax = hi.value, e.tmax = hi.ms;
                // Strict comparisons: on equal times the batch's first and last win, since they
                // are the replacing samples.
                if (first.ms < e.tfirst)
                    e.vfirst = first.value, e.tfirst = first.ms;
                if (last.ms > e.tlast)
                    e.vlast = last.value, e.tlast = last.ms;
            }
            read.reset();
            up.bind(1, static_cast<int64_t>(key.first));
            up.bind(2, static_cast<int64_t>(key.second));
            up.bind(3, e.vmin);
            up.bind(4, static_cast<int64_t>(e.tmin));
            up.bind(5, e.vmax);
            up.bind(6, static_cast<int64_t>(e.tmax));
            // Samples 5 at t1, 9 at t2 and 7 at t3 give min 5@t1 and max 9@t2; the first, at t1,
            // is the min and is stored empty, while the last, at t3, is apart and stored as 7@t3.
            const bool firstApart = e.tfirst != e.tmin && e.tfirst != e.tmax;
            const bool lastApart = e.tlast != e.tmin && e.tlast != e.tmax;
            if (firstApart) {
                up.bind(7, e.vfirst);
                up.bind(8, static_cast<int64_t>(e.tfirst));
            } else {
                // bind with an index alone binds NULL.
                up.bind(7);
                up.bind(8);
            }
            if (lastApart) {
                up.bind(9, e.vlast);
                up.bind(10, static_cast<int64_t>(e.tlast));
            } else {
                up.bind(9);
                up.bind(10);
            }
            up.exec();
            up.reset();
        }
        // Presence is written in the same transaction, so samples and spans commit or fail
        // together.
        for (const Heard& h : heard)
            writeHeard(h);
        // The caches and rows_ are final only once this commit succeeds; any throw above lands in
        // the catch.
        tx.commit();
        // A replaced row (same point and millisecond) counts twice here; the count only
        // decides when the cap starts trimming, and the next opening counts again.
        rows_ += added;
    } catch (...) {
        // Statements left mid-step are reset so later calls can bind them again; the Transaction's
        // destructor rolls back as the exception leaves.
        insert_->tryReset();
        minute_->tryReset();
        minuteRead_->tryReset();
        points_ = known; // ids given inside the rolled-back transaction are gone
        spans_ = spans;
        throw;
    }
}

// Returns the number of rows deleted, as exec reports the changes.
int HistoryStore::deleteOldest(qint64 point, qint64 upToMs, int limit) {
    SQLite::Statement& d = *deleteOldest_;
    d.bind(1, static_cast<int64_t>(point));
    d.bind(2, static_cast<int64_t>(upToMs));
    d.bind(3, limit);
    try {
        const int n = d.exec();
        d.reset();
        return n;
    } catch (...) {
        d.tryReset();
        throw;
    }
}

// Visits the points round-robin from trimCursor_, which persists between calls, so the next round
// resumes after the last point served. It stops when the budget is spent or a whole lap in a row
// deletes nothing. ids must not be empty; trimStep returns before this when there are no points. A
// budget of 1,000 over 3 points gives a share of 333.
int HistoryStore::trimRound(const std::vector<qint64>& ids, qint64 cutoff, int budget) {
    // A share of the budget per point, taking turns, so that no point loses much more of its
    // history than the others in one step.
    const int share = std::max(1, budget / static_cast<int>(ids.size()));
    int deleted = 0;
    std::size_t idle = 0;
    while (deleted < budget && idle < ids.size()) {
        trimCursor_ = (trimCursor_ + 1) % ids.size();
        const int n = deleteOldest(ids[trimCursor_], cutoff, std::min(share, budget - deleted));
        if (n > 0) {
            // The point lost raw rows, so its minutes older than its new oldest sample go too.
            SQLite::Statement& d = *deleteMinutes_;
            d.bind(1, static_cast<int64_t>(ids[trimCursor_]));
            try {
                d.exec();
                d.reset();
            } catch (...) {
                d.tryReset();
                throw;
            }
        }
        // idle counts consecutive points that had nothing to delete; any deletion restarts the
        // lap.
        idle = n == 0 ? idle + 1 : 0;
        deleted += n;
    }
    return deleted;
}

// Takes the oldest sample over all points and moves past it by the share of rows that exceed the
// cap.
qint64 HistoryStore::capCutoff(const std::vector<qint64>& ids, qint64 nowMs) {
    // Where the oldest rows over the cap end, assuming the rows spread evenly over time: close
    // enough for a cap, and a few index look-ups instead of a walk through the table.
    qint64 oldest = std::numeric_limits<qint64>::max();
    SQLite::Statement first(db_, "SELECT min(t) FROM Historico WHERE ponto = ?");
    for (qint64 id : ids) {
        first.bind(1, static_cast<int64_t>(id));
        if (first.executeStep() && !first.getColumn(0).isNull())
            oldest = std::min<qint64>(oldest, first.getColumn(0).getInt64());
        first.reset();
    }
    // If no sample is found (oldest still the maximum) or the clock is behind the samples, the
    // cutoff is now.
    if (oldest > nowMs || rows_ <= 0)
        return nowMs;
    // With rows_ 1,200,000, maxRows 1,000,000 and the oldest sample 60 days back, part is 1/6 and
    // the cutoff lands 10 days after the oldest.
    const double part =
        static_cast<double>(rows_ - retention_.maxRows) / static_cast<double>(rows_);
    return oldest + static_cast<qint64>(static_cast<double>(nowMs - oldest) * part);
}

// One retention step in one transaction: age first, then the cap with whatever budget age left.
// The budget grows by justWritten so that trimming keeps pace with what was just added.
int HistoryStore::trimStep(qint64 nowMs, int justWritten) {
    if (points_.empty())
        return 0;
    const int stepRows = retention_.stepRows + std::max(0, justWritten);
    std::vector<qint64> ids;
    ids.reserve(points_.size());
    for (const auto& [key, k] : points_)
        ids.push_back(k.id);
    SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
    // A cutoff of now - maxAge - 1, with t <= cutoff, deletes only rows strictly older than
    // maxAge.
    int deleted = trimRound(ids, nowMs - retention_.maxAgeMs - 1, stepRows);
    // Spans are few (one per module and silence): they go by age alone, in one statement.
    SQLite::Statement spans(db_, "DELETE FROM HistoricoPresenca WHERE fim < ?");
    spans.bind(1, static_cast<int64_t>(nowMs - retention_.maxAgeMs - 1));
    spans.exec();
    // Rows still over the cap after the age deletions.
    const qint64 over = rows_ - deleted - retention_.maxRows;
    if (over <= 0) {
        // Under the cap, a cached estimate would be stale by the time the cap is next exceeded.
        capCutoff_.reset();
    } else if (deleted < stepRows) {
        // The cutoff is cached between steps because each estimate costs one index look-up per
        // point.
        const bool estimated = !capCutoff_;
        if (estimated)
            capCutoff_ = capCutoff(ids, nowMs);
        // Never more than the excess or the budget left; the minimum fits an int because it is at
        // most stepRows.
        const int budget = static_cast<int>(std::min<qint64>(over, stepRows - deleted));
        int n = trimRound(ids, *capCutoff_, budget);
        if (n == 0 && !estimated) {
            // An earlier step's estimate is used up: estimate again from what is left now,
            // rather than leave the table over its cap for this step.
            capCutoff_ = capCutoff(ids, nowMs);
            n = trimRound(ids, *capCutoff_, budget);
        }
        if (n == 0)
            capCutoff_.reset(); // the estimate fell short: the next step estimates again
        deleted += n;
    }
    tx.commit();
    // Updated only after the commit; the max keeps the count from going below zero when it has
    // drifted.
    rows_ = std::max<qint64>(0, rows_ - deleted);
    return deleted;
}

// A connection of its own, read-only; while the writer holds its lock, a query waits up to 2,000
// ms before failing.
HistoryQuery::HistoryQuery(const QString& path)
    : db_(std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY)) {
    db_->setBusyTimeout(2000);
}

HistoryQuery::~HistoryQuery() = default;

// A file where nothing was recorded has no catalogue and gives an empty list.
std::vector<HistoryPoint> HistoryQuery::points() {
    std::vector<HistoryPoint> out;
    if (!db_->tableExists("HistoricoPontos"))
        return out;
    SQLite::Statement q(*db_, "SELECT id, serie, io, digital, nome, unidade, modelo "
                              "FROM HistoricoPontos ORDER BY serie, io");
    while (q.executeStep())
        out.push_back(HistoryPoint{q.getColumn(0).getInt64(),
                                   QString::fromStdString(q.getColumn(1).getString()),
                                   q.getColumn(2).getInt(), q.getColumn(3).getInt() != 0,
                                   QString::fromStdString(q.getColumn(4).getString()),
                                   QString::fromStdString(q.getColumn(5).getString()),
                                   QString::fromStdString(q.getColumn(6).getString())});
    return out;
}

// sql must take two parameters: the point, then the time.
std::optional<TimeValue> HistoryQuery::oneSample(const char* sql, qint64 point, qint64 ms) {
    SQLite::Statement q(*db_, sql);
    q.bind(1, static_cast<int64_t>(point));
    q.bind(2, static_cast<int64_t>(ms));
    if (!q.executeStep())
        return std::nullopt;
    return TimeValue{q.getColumn(0).getInt64(), q.getColumn(1).getDouble()};
}

std::optional<TimeValue> HistoryQuery::lastBefore(qint64 point, qint64 ms) {
    return oneSample("SELECT t, valor FROM Historico WHERE ponto = ? AND t < ? "
                     "ORDER BY t DESC LIMIT 1",
                     point, ms);
}

std::optional<TimeValue> HistoryQuery::firstAfter(qint64 point, qint64 ms) {
    return oneSample("SELECT t, valor FROM Historico WHERE ponto = ? AND t > ? ORDER BY t LIMIT 1",
                     point, ms);
}

// Adds the nearest sample on each side of the window so the line can be drawn entering and leaving
// it: a 10:00 to 11:00 window with neighbours at 9:58 and 11:03 gets both.
std::vector<TimeValue> HistoryQuery::range(qint64 point, qint64 fromMs, qint64 toMs) {
    std::vector<TimeValue> out;
    if (!db_->tableExists("Historico"))
        return out;
    if (const auto v = lastBefore(point, fromMs))
        out.push_back(*v);
    SQLite::Statement q(*db_, "SELECT t, valor FROM Historico WHERE ponto = ? AND t >= ? "
                              "AND t <= ? ORDER BY t");
    q.bind(1, static_cast<int64_t>(point));
    q.bind(2, static_cast<int64_t>(fromMs));
    q.bind(3, static_cast<int64_t>(toMs));
    while (q.executeStep())
        out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getDouble()});
    if (const auto v = firstAfter(point, toMs))
        out.push_back(*v);
    return out;
}

std::vector<TimeValue> HistoryQuery::drawable(qint64 point, qint64 fromMs, qint64 toMs,
                                              int columns) {
    return reducePerColumn(unreduced(point, fromMs, toMs, columns, nullptr), fromMs, toMs, columns);
}

// Uses raw samples when a column spans under a minute: one hour over 1,000 columns is 3.6 s each,
// while seven days over 1,000 columns is 604.8 s, so minute rows are read instead. times, when
// given, collects what gap detection needs.
std::vector<TimeValue> HistoryQuery::unreduced(qint64 point, qint64 fromMs, qint64 toMs,
                                               int columns, std::vector<qint64>* times) {
    if (columns < 1 || (toMs - fromMs) / columns < 60'000 || !db_->tableExists("HistoricoMinuto")) {
        auto all = range(point, fromMs, toMs);
        if (times)
            for (const TimeValue& v : all)
                times->push_back(v.ms);
        return all;
    }
    // Where the line enters and leaves the range, as range() gives them; inside it each minute's
    // extremes in the order they happened. The minutes at both ends hold samples outside the
    // range too; those are dropped.
    std::vector<TimeValue> out;
    if (!db_->tableExists("Historico"))
        return out;
    if (const auto v = lastBefore(point, fromMs)) {
        out.push_back(*v);
        if (times)
            times->push_back(v->ms);
    }
    // A minute's first and last are empty where they are one of its extremes (and in a minute
    // written before they were kept): the extremes then stand for them.
    const bool firstLast = hasColumn(*db_, "HistoricoMinuto", "tult");
    SQLite::Statement q(*db_, firstLast ? "SELECT tmin, vmin, tmax, vmax, tprim, vprim, tult, vult "
                                          "FROM HistoricoMinuto WHERE ponto = ? AND minuto >= ? "
                                          "AND minuto <= ? ORDER BY minuto"
                                        : "SELECT tmin, vmin, tmax, vmax FROM HistoricoMinuto "
                                          "WHERE ponto = ? AND minuto >= ? AND minuto <= ? "
                                          "ORDER BY minuto");
    q.bind(1, static_cast<int64_t>(point));
    // One minute extra on each side so the edge minutes are included; samples outside the window
    // are filtered below.
    q.bind(2, static_cast<int64_t>(fromMs / 60'000 - 1));
    q.bind(3, static_cast<int64_t>(toMs / 60'000 + 1));
    while (q.executeStep()) {
        std::array<TimeValue, 4> minute{
            TimeValue{q.getColumn(0).getInt64(), q.getColumn(1).getDouble()},
            TimeValue{q.getColumn(2).getInt64(), q.getColumn(3).getDouble()}};
        // The two extremes always, plus the first and the last where they were stored apart.
        std::size_t n = 2;
        if (firstLast && !q.getColumn(4).isNull())
            minute[n++] = {q.getColumn(4).getInt64(), q.getColumn(5).getDouble()};
        if (firstLast && !q.getColumn(6).isNull())
            minute[n++] = {q.getColumn(6).getInt64(), q.getColumn(7).getDouble()};
        std::sort(minute.begin(), minute.begin() + static_cast<std::ptrdiff_t>(n),
                  [](const TimeValue& a, const TimeValue& b) { return a.ms < b.ms; });
        // The minute's earliest and latest times go into times even when outside the window, so a
        // silence reaching the window's edge can be found.
        if (times) {
            times->push_back(minute[0].ms);
            times->push_back(minute[n - 1].ms);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const TimeValue& v = minute[i];
            // A minute whose lowest and highest value are the same sample yields it twice in a
            // row, and it is kept once.
            if (v.ms >= fromMs && v.ms <= toMs && (out.empty() || !(out.back() == v)))
                out.push_back(v);
        }
    }
    if (const auto v = firstAfter(point, toMs)) {
        out.push_back(*v);
        if (times)
            times->push_back(v->ms);
    }
    return out;
}

Trace HistoryQuery::trace(const HistoryPoint& point, qint64 fromMs, qint64 toMs, int columns,
                          qint64 nowMs) {
    // The same default gap length the writer uses to decide whether a span continues.
    const qint64 gapMs = RecordingRules{}.gapMs();
    Trace t;
    std::vector<qint64> times;
    t.values =
        reducePerColumn(unreduced(point.id, fromMs, toMs, columns, &times), fromMs, toMs, columns);
    // A digital point stores its changes only: its silences show in its module's spans alone.
    if (!point.digital) {
        // Sorted because the widened edge minute can hold times earlier than the lastBefore
        // sample, which is listed first.
        std::sort(times.begin(), times.end());
        t.gaps = gapsBetween(times, gapMs, nowMs);
    }
    // Gaps outside the module's presence spans join the pen's own gaps, so a digital pen's
    // silences come from here alone.
    t.gaps =
        joinGaps(std::move(t.gaps), gapsOutside(heard(point.serial, fromMs, toMs), gapMs, nowMs));
    return t;
}

// Both ends are inclusive.
qint64 HistoryQuery::count(qint64 point, qint64 fromMs, qint64 toMs) {
    if (!db_->tableExists("Historico"))
        return 0;
    SQLite::Statement q(*db_, "SELECT count(*) FROM Historico WHERE ponto = ? AND t >= ? AND "
                              "t <= ?");
    q.bind(1, static_cast<int64_t>(point));
    q.bind(2, static_cast<int64_t>(fromMs));
    q.bind(3, static_cast<int64_t>(toMs));
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// Keyset paging: the last time of one page is passed as afterMs for the next, and the strict >
// never repeats a sample.
std::vector<TimeValue> HistoryQuery::page(qint64 point, qint64 afterMs, qint64 toMs, int limit) {
    std::vector<TimeValue> out;
    if (!db_->tableExists("Historico"))
        return out;
    SQLite::Statement q(*db_, "SELECT t, valor FROM Historico WHERE ponto = ? AND t > ? AND "
                              "t <= ? ORDER BY t LIMIT ?");
    q.bind(1, static_cast<int64_t>(point));
    q.bind(2, static_cast<int64_t>(afterMs));
    q.bind(3, static_cast<int64_t>(toMs));
    q.bind(4, limit);
    out.reserve(static_cast<std::size_t>(limit));
    while (q.executeStep())
        out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getDouble()});
    return out;
}

// Besides the spans touching the window, takes the last span that ends before it, so a silence at
// the window's start can be measured.
std::vector<Span> HistoryQuery::heard(const QString& serial, qint64 fromMs, qint64 toMs) {
    std::vector<Span> out;
    if (!db_->tableExists("HistoricoPresenca"))
        return out;
    SQLite::Statement before(*db_, "SELECT inicio, fim FROM HistoricoPresenca WHERE serie = ? "
                                   "AND fim < ? ORDER BY fim DESC LIMIT 1");
    before.bind(1, serial.toStdString());
    before.bind(2, static_cast<int64_t>(fromMs));
    if (before.executeStep())
        out.push_back({before.getColumn(0).getInt64(), before.getColumn(1).getInt64()});
    SQLite::Statement q(*db_, "SELECT inicio, fim FROM HistoricoPresenca WHERE serie = ? "
                              "AND fim >= ? AND inicio <= ? ORDER BY inicio");
    q.bind(1, serial.toStdString());
    q.bind(2, static_cast<int64_t>(fromMs));
    q.bind(3, static_cast<int64_t>(toMs));
    while (q.executeStep())
        out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64()});
    // The span after the range tells whether the silence at its end lasted.
    SQLite::Statement after(*db_, "SELECT inicio, fim FROM HistoricoPresenca WHERE serie = ? "
                                  "AND inicio > ? ORDER BY inicio LIMIT 1");
    after.bind(1, serial.toStdString());
    after.bind(2, static_cast<int64_t>(toMs));
    if (after.executeStep())
        out.push_back({after.getColumn(0).getInt64(), after.getColumn(1).getInt64()});
    return out;
}

} // namespace telvara
