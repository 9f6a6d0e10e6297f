#pragma once

#include "core/Database.h"
#include "core/LocaleFormats.h"
#include "health/ModuleHealth.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace telvara {

class Database;

inline constexpr int kDailyHealthDays = 400;

// One stored day of one module.
struct DailyHealthRow {
    QDate day;
    QString serial;
    qint64 frames = 0;
    qint64 refused = 0;
    qint64 silentPeriods = 0;
    qint64 secondsHeard = 0;
    qint64 secondsWatched = 0;
    double availability() const;
};

// The daily summary per module, in a table of its own in the panel's database. What the counters
// hand out is added to the day's row, so a restart adds to the day instead of replacing it. Writes
// run on the window's thread: each one waits at most the connection's short busy time, and what
// the file does not take stays queued for the next try.
class DailyHealthStore {
public:
    DailyHealthStore();
    ~DailyHealthStore();

    // Opens its own connection to the database file and creates the table when missing.
    void open(const QString& databasePath, int openBusyTimeoutMs = kOpenBusyTimeoutMs);
    bool isOpen() const { return db_ != nullptr; }

    // Queues what the counters handed out, merged per day and module.
    void add(const std::vector<DailyTally>& tallies);
    std::size_t queued() const { return queue_.size(); }
    // Writes everything queued in one transaction and drops days older than 400 days before
    // `today`. Returns false, keeping the queue, when the file does not take it now.
    bool flush(const QDate& today);

    // Every stored row, oldest day first, then by serial number.
    std::vector<DailyHealthRow> rows();

    static QStringList csvHeader();
    static QStringList csvRow(const DailyHealthRow& row, const LocaleFormats& formats);
    // Writes every stored row to path; returns empty or the reason in Portuguese.
    QString exportCsv(const QString& path, const LocaleFormats& formats);

private:
    std::unique_ptr<Database> db_;
    std::vector<DailyTally> queue_;
};

inline constexpr const char* kDailyHealthTable = "SaudeModulosDia";

} // namespace telvara
