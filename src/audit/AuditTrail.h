#pragma once

#include "audit/AuditEntry.h"
#include "core/Database.h"

#include <QDate>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace telvara {

inline const QString kAuditTable = QStringLiteral("Auditoria");
// Rows older than this go, a few at a time.
inline constexpr int kAuditKeepDays = 400;

// What the audit window asks for: a period of local dates (either end may be open), parts of who
// and point (empty: any), matched without regard to case, accented letters included, and a
// source (empty: any).
struct AuditFilter {
    QDate from, to;
    QString origem;
    QString quem;
    QString ponto;
};

// The result of checking the chain.
struct AuditCheck {
    bool ok = true;
    qint64 rows = 0;
    qint64 firstBadId = 0; // the first row whose hash or link does not hold
    QString message;       // in Portuguese
};

// The audit trail in its own table of the panel's database. Recording only queues (any thread,
// never the disk): commands are recorded in the point table's locked step, which must not wait on
// the file. The owner's step writes the queue in one transaction, each row chained to the last
// stored one, which it reads inside that transaction, so that another program appending to the
// same file (the settings tool) keeps the chain whole.
class AuditTrail {
public:
    // Beyond this many rows waiting, the oldest waiting rows are dropped and counted.
    static constexpr std::size_t kQueueLimit = 20000;

    AuditTrail();
    ~AuditTrail();
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;

    // Opens its own connection and creates the table when missing; the opening waits up to
    // `openBusyTimeoutMs` for another program's lock, later writes `busyTimeoutMs`. Throws
    // DatabaseError; the queue is kept.
    void open(const QString& databasePath, int busyTimeoutMs = kBusyTimeoutMs,
              int openBusyTimeoutMs = kOpenBusyTimeoutMs);
    bool isOpen() const { return db_ != nullptr; }
    QString path() const;

    void record(AuditEntry entry);
    std::size_t queued() const;
    std::uint64_t dropped() const;

    // Writes what waits, for at most `step`; returns how many rows. A busy or failing file keeps
    // them waiting and throws DatabaseError.
    std::size_t writeStep(std::chrono::milliseconds step = std::chrono::milliseconds(25));
    // Removes a batch of the rows older than kAuditKeepDays before `now`; returns how many.
    int trimStep(const QDateTime& now, int batch = 500);
    // Shut-down and tools: writes everything, trying a busy file for up to `limit`. Throws
    // DatabaseError when the file does not take it.
    void flush(std::chrono::milliseconds limit = std::chrono::seconds(2));

    // A tool's one change: a row of origin "configuração" by the login, written at once on a
    // connection of its own (a busy file waited for up to 2 s). Throws DatabaseError.
    static void appendSetting(const QString& databasePath, const QString& acao,
                              const QString& detalhe, const QString& ponto = {});

    // The rows, newest first, at most `limit`, on a read-only connection of its own (safe on a
    // worker thread). Throws DatabaseError.
    static std::vector<AuditRow> query(const QString& databasePath, const AuditFilter& filter,
                                       int limit = 50000);
    // Walks the whole chain. Throws DatabaseError when the file cannot be read.
    static AuditCheck verify(const QString& databasePath);

private:
    mutable std::mutex mutex_;
    std::deque<AuditEntry> queue_;
    std::uint64_t dropped_ = 0;
    std::unique_ptr<Database> db_;
};

} // namespace telvara
