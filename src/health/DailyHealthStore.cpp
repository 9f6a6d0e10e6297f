/*
 * Keeps per-day, per-module health tallies in a table of its own. add() merges tallies into an
 * in-memory queue, and flush() adds the queue into the table in one transaction and drops old
 * days. rows() and exportCsv() read the table back for a CSV. Without an open connection, flush()
 * returns false and rows() is empty. The queue is cleared only after a committed flush, so a
 * failed write keeps everything for the next try.
 */
#include "health/DailyHealthStore.h"

#include "core/Database.h"
#include "records/CsvWriter.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace telvara {

namespace {

// Year-month-day text sorts in date order, so both "ORDER BY dia" and the "dia < ?" trim compare
// dates correctly.
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");
// A queue the file has not taken for a long time stops growing: a day's row per module at most.
constexpr std::size_t kQueueLimit = 4 * kHealthModules;

} // namespace

// Percent of watched seconds in which the module was heard. Example: 3240 heard of 3600 gives
// 90.0. No watched seconds gives 100.
double DailyHealthRow::availability() const {
    return secondsWatched > 0
               ? 100.0 * static_cast<double>(secondsHeard) / static_cast<double>(secondsWatched)
               : 100.0;
}

DailyHealthStore::DailyHealthStore() = default;
DailyHealthStore::~DailyHealthStore() = default;

// db_ is set only after the table exists, so a throw from either step propagates and leaves
// isOpen() as it was.
void DailyHealthStore::open(const QString& databasePath, int openBusyTimeoutMs) {
    auto db = std::make_unique<Database>(databasePath, openBusyTimeoutMs);
    db->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (dia TEXT NOT NULL, serie TEXT NOT "
                            "NULL, quadros INTEGER NOT NULL DEFAULT 0, recusados INTEGER NOT NULL "
                            "DEFAULT 0, silencios INTEGER NOT NULL DEFAULT 0, segundos_ouvidos "
                            "INTEGER NOT NULL DEFAULT 0, segundos_observados INTEGER NOT NULL "
                            "DEFAULT 0, PRIMARY KEY (dia, serie))")
                 .arg(QLatin1String(kDailyHealthTable)));
    db_ = std::move(db);
}

// Example: the queue holds frames 100 for day D, module 5; adding 20 for the same pair makes 120.
// A new pair is dropped once the queue holds kQueueLimit entries, but existing pairs keep adding
// up.
void DailyHealthStore::add(const std::vector<DailyTally>& tallies) {
    for (const DailyTally& t : tallies) {
        auto same = std::find_if(queue_.begin(), queue_.end(), [&](const DailyTally& q) {
            return q.day == t.day && q.module == t.module;
        });
        if (same == queue_.end()) {
            if (queue_.size() < kQueueLimit)
                queue_.push_back(t);
            continue;
        }
        same->frames += t.frames;
        same->refused += t.refused;
        same->silentPeriods += t.silentPeriods;
        same->secondsHeard += t.secondsHeard;
        same->secondsWatched += t.secondsWatched;
    }
}

bool DailyHealthStore::flush(const QDate& today) {
    if (!db_)
        return false;
    try {
        Database::Transaction tx(*db_);
        // On a conflict the upsert adds each counter to the stored row, so a second flush or a
        // restart on the same day adds to it.
        SQLite::Statement up(
            db_->handle(),
            QStringLiteral(
                "INSERT INTO %1 (dia, serie, quadros, recusados, silencios, segundos_ouvidos, "
                "segundos_observados) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (dia, serie) DO "
                "UPDATE SET quadros = quadros + excluded.quadros, recusados = recusados + "
                "excluded.recusados, silencios = silencios + excluded.silencios, "
                "segundos_ouvidos = segundos_ouvidos + excluded.segundos_ouvidos, "
                "segundos_observados = segundos_observados + excluded.segundos_observados")
                .arg(QLatin1String(kDailyHealthTable))
                .toStdString());
        for (const DailyTally& t : queue_) {
            up.bind(1, t.day.toString(kDayFormat).toStdString());
            up.bind(2, serialText(t.module).toStdString());
            up.bind(3, static_cast<int64_t>(t.frames));
            up.bind(4, static_cast<int64_t>(t.refused));
            up.bind(5, static_cast<int64_t>(t.silentPeriods));
            up.bind(6, static_cast<int64_t>(t.secondsHeard));
            up.bind(7, static_cast<int64_t>(t.secondsWatched));
            up.exec();
            // Resets the statement so the next tally can bind its own values to it.
            up.reset();
        }
        SQLite::Statement trim(db_->handle(), QStringLiteral("DELETE FROM %1 WHERE dia < ?")
                                                  .arg(QLatin1String(kDailyHealthTable))
                                                  .toStdString());
        // Deletes days earlier than today minus kDailyHealthDays; the cutoff day itself is kept.
        trim.bind(1, today.addDays(-kDailyHealthDays).toString(kDayFormat).toStdString());
        trim.exec();
        tx.commit();
    } catch (const std::exception&) {
        return false; // busy or failing now: the queue waits for the next try
    }
    // Reached only after the commit, so the same tallies are not added twice.
    queue_.clear();
    return true;
}

std::vector<DailyHealthRow> DailyHealthStore::rows() {
    std::vector<DailyHealthRow> out;
    if (!db_)
        return out;
    SQLite::Statement q(db_->handle(),
                        QStringLiteral("SELECT dia, serie, quadros, recusados, silencios, "
                                       "segundos_ouvidos, segundos_observados FROM %1 ORDER BY "
                                       "dia, serie")
                            .arg(QLatin1String(kDailyHealthTable))
                            .toStdString());
    while (q.executeStep()) {
        DailyHealthRow r;
        // A day text that does not parse gives an invalid QDate.
        r.day = QDate::fromString(QString::fromStdString(q.getColumn(0).getString()), kDayFormat);
        r.serial = QString::fromStdString(q.getColumn(1).getString());
        r.frames = q.getColumn(2).getInt64();
        r.refused = q.getColumn(3).getInt64();
        r.silentPeriods = q.getColumn(4).getInt64();
        r.secondsHeard = q.getColumn(5).getInt64();
        r.secondsWatched = q.getColumn(6).getInt64();
        out.push_back(r);
    }
    return out;
}

QStringList DailyHealthStore::csvHeader() {
    return {QStringLiteral("Dia"),
            QStringLiteral("Módulo"),
            QStringLiteral("Quadros"),
            QStringLiteral("Quadros recusados"),
            QStringLiteral("Períodos em silêncio"),
            QStringLiteral("Segundos ouvido"),
            QStringLiteral("Disponibilidade (%)")};
}

QStringList DailyHealthStore::csvRow(const DailyHealthRow& r, const LocaleFormats& formats) {
    return {formats.date(r.day),
            r.serial,
            QString::number(r.frames),
            QString::number(r.refused),
            QString::number(r.silentPeriods),
            QString::number(r.secondsHeard),
            formats.fixed(r.availability(), 2)};
}

// Read failures come back as text here; saveCsv's result is returned as it stands.
QString DailyHealthStore::exportCsv(const QString& path, const LocaleFormats& formats) {
    std::vector<QStringList> out;
    try {
        for (const DailyHealthRow& r : rows())
            out.push_back(csvRow(r, formats));
    } catch (const std::exception& e) {
        return QStringLiteral("Não foi possível ler o resumo diário: %1")
            .arg(QString::fromUtf8(e.what()));
    }
    return saveCsv(path, csvHeader(), out, CsvWriter::separatorFor(formats));
}

} // namespace telvara
