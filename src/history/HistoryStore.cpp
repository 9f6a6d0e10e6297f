#include "history/HistoryStore.h"

#include "history/Reduction.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <limits>

namespace telvara {

void createHistoryTables(SQLite::Database& db) {
    db.exec("CREATE TABLE IF NOT EXISTS HistoricoPontos ("
            "id INTEGER PRIMARY KEY, serie TEXT NOT NULL, io INTEGER NOT NULL, "
            "digital INTEGER NOT NULL, nome TEXT NOT NULL DEFAULT '', "
            "unidade TEXT NOT NULL DEFAULT '', modelo TEXT NOT NULL DEFAULT '', "
            "UNIQUE (serie, io))");
    // No row id: the key is the row, which keeps a sample near 20 bytes on disk.
    db.exec("CREATE TABLE IF NOT EXISTS Historico ("
            "ponto INTEGER NOT NULL, t INTEGER NOT NULL, valor REAL NOT NULL, "
            "PRIMARY KEY (ponto, t)) WITHOUT ROWID");
    db.exec("CREATE TABLE IF NOT EXISTS HistoricoMinuto ("
            "ponto INTEGER NOT NULL, minuto INTEGER NOT NULL, "
            "vmin REAL NOT NULL, tmin INTEGER NOT NULL, vmax REAL NOT NULL, tmax INTEGER NOT NULL, "
            "PRIMARY KEY (ponto, minuto)) WITHOUT ROWID");
}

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
    rows_ = db_.execAndGet("SELECT count(*) FROM Historico").getInt64();
    insert_ = std::make_unique<SQLite::Statement>(
        db_, "INSERT OR REPLACE INTO Historico (ponto, t, valor) VALUES (?, ?, ?)");
    deleteOldest_ = std::make_unique<SQLite::Statement>(
        db_, "DELETE FROM Historico WHERE ponto = ?1 AND t IN "
             "(SELECT t FROM Historico WHERE ponto = ?1 AND t <= ?2 ORDER BY t LIMIT ?3)");
    // Within one statement every column reads the row as it was, so the times compare with the
    // old extremes.
    minute_ = std::make_unique<SQLite::Statement>(
        db_, "INSERT INTO HistoricoMinuto (ponto, minuto, vmin, tmin, vmax, tmax) "
             "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (ponto, minuto) DO UPDATE SET "
             "tmin = CASE WHEN excluded.vmin < vmin THEN excluded.tmin ELSE tmin END, "
             "vmin = min(vmin, excluded.vmin), "
             "tmax = CASE WHEN excluded.vmax > vmax THEN excluded.tmax ELSE tmax END, "
             "vmax = max(vmax, excluded.vmax)");
    // The minutes before a point's oldest sample left.
    deleteMinutes_ = std::make_unique<SQLite::Statement>(
        db_, "DELETE FROM HistoricoMinuto WHERE ponto = ?1 AND minuto < "
             "coalesce((SELECT min(t) FROM Historico WHERE ponto = ?1) / 60000, "
             "9223372036854775807)");
}

HistoryStore::~HistoryStore() = default;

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
    const qint64 id = db_.getLastInsertRowid();
    points_[key] = Known{id, s.name, s.unit, s.model, s.digital};
    return id;
}

void HistoryStore::write(const std::deque<HistorySample>& samples) {
    if (samples.empty())
        return;
    const auto known = points_;
    try {
        SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement& ins = *insert_;
        qint64 added = 0;
        struct Extremes {
            double vmin, vmax;
            qint64 tmin, tmax;
        };
        std::map<std::pair<qint64, qint64>, Extremes> minutes;
        for (const HistorySample& s : samples) {
            const qint64 id = pointId(s);
            const auto key =
                std::make_pair(id, s.ms >= 0 ? s.ms / 60'000 : (s.ms + 1) / 60'000 - 1);
            auto [m, fresh] = minutes.try_emplace(key, Extremes{s.value, s.value, s.ms, s.ms});
            if (!fresh) {
                if (s.value < m->second.vmin)
                    m->second.vmin = s.value, m->second.tmin = s.ms;
                if (s.value > m->second.vmax)
                    m->second.vmax = s.value, m->second.tmax = s.ms;
            }
            ins.bind(1, static_cast<int64_t>(id));
            ins.bind(2, static_cast<int64_t>(s.ms));
            ins.bind(3, s.value);
            ins.exec();
            ins.reset();
            ++added;
        }
        SQLite::Statement& up = *minute_;
        for (const auto& [key, e] : minutes) {
            up.bind(1, static_cast<int64_t>(key.first));
            up.bind(2, static_cast<int64_t>(key.second));
            up.bind(3, e.vmin);
            up.bind(4, static_cast<int64_t>(e.tmin));
            up.bind(5, e.vmax);
            up.bind(6, static_cast<int64_t>(e.tmax));
            up.exec();
            up.reset();
        }
        tx.commit();
        // A replaced row (same point and millisecond) counts twice here; the count only
        // decides when the cap starts trimming, and the next opening counts again.
        rows_ += added;
    } catch (...) {
        insert_->tryReset();
        minute_->tryReset();
        points_ = known; // ids given inside the rolled-back transaction are gone
        throw;
    }
}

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
        idle = n == 0 ? idle + 1 : 0;
        deleted += n;
    }
    return deleted;
}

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
    if (oldest > nowMs || rows_ <= 0)
        return nowMs;
    const double part =
        static_cast<double>(rows_ - retention_.maxRows) / static_cast<double>(rows_);
    return oldest + static_cast<qint64>(static_cast<double>(nowMs - oldest) * part);
}

int HistoryStore::trimStep(qint64 nowMs, int justWritten) {
    if (points_.empty())
        return 0;
    const int stepRows = retention_.stepRows + std::max(0, justWritten);
    std::vector<qint64> ids;
    ids.reserve(points_.size());
    for (const auto& [key, k] : points_)
        ids.push_back(k.id);
    SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
    int deleted = trimRound(ids, nowMs - retention_.maxAgeMs - 1, stepRows);
    const qint64 over = rows_ - deleted - retention_.maxRows;
    if (over <= 0) {
        capCutoff_.reset();
    } else if (deleted < stepRows) {
        const bool estimated = !capCutoff_;
        if (estimated)
            capCutoff_ = capCutoff(ids, nowMs);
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
    rows_ = std::max<qint64>(0, rows_ - deleted);
    return deleted;
}

HistoryQuery::HistoryQuery(const QString& path)
    : db_(std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY)) {
    db_->setBusyTimeout(2000);
}

HistoryQuery::~HistoryQuery() = default;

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
    if (columns < 1 || (toMs - fromMs) / columns < 60'000 || !db_->tableExists("HistoricoMinuto"))
        return reducePerColumn(range(point, fromMs, toMs), fromMs, toMs, columns);
    // Where the line enters and leaves the range, as range() gives them; inside it each minute's
    // extremes in the order they happened. The minutes at both ends hold samples outside the
    // range too; those are dropped.
    std::vector<TimeValue> out;
    if (!db_->tableExists("Historico"))
        return out;
    if (const auto v = lastBefore(point, fromMs))
        out.push_back(*v);
    SQLite::Statement q(*db_, "SELECT tmin, vmin, tmax, vmax FROM HistoricoMinuto "
                              "WHERE ponto = ? AND minuto >= ? AND minuto <= ? ORDER BY minuto");
    q.bind(1, static_cast<int64_t>(point));
    q.bind(2, static_cast<int64_t>(fromMs / 60'000 - 1));
    q.bind(3, static_cast<int64_t>(toMs / 60'000 + 1));
    while (q.executeStep()) {
        TimeValue lo{q.getColumn(0).getInt64(), q.getColumn(1).getDouble()};
        TimeValue hi{q.getColumn(2).getInt64(), q.getColumn(3).getDouble()};
        if (hi.ms < lo.ms)
            std::swap(lo, hi);
        for (const TimeValue& v : {lo, hi})
            if (v.ms >= fromMs && v.ms <= toMs && (out.empty() || !(out.back() == v)))
                out.push_back(v);
    }
    if (const auto v = firstAfter(point, toMs))
        out.push_back(*v);
    return reducePerColumn(out, fromMs, toMs, columns);
}

} // namespace telvara
