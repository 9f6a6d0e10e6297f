#pragma once

#include "core/DatabaseError.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <memory>

namespace SQLite {
class Database;
class Transaction;
} // namespace SQLite

namespace telvara {

// How long the opening checks wait for a lock that another program holds, once at start.
inline constexpr int kOpenBusyTimeoutMs = 5000;
// How long any later operation waits for it: the window's thread runs the writes, so a busy file
// fails the attempt at once and the timer tries again at its next tick, with nothing lost.
inline constexpr int kBusyTimeoutMs = 20;
// Once such a wait has run out, tries of any connection within this time fail without waiting:
// the logs' and settings' timers often fall due together, and their waits would add up.
inline constexpr int kBusyQuietMs = 250;

// One connection to the database file (FireTaskList). Opening creates the folder, the file and
// whichever of the three tables is missing; an existing table is never changed. A file that is
// not an SQLite database, one that fails the quick check, one whose tables are all another
// program's, or one that cannot be written (file or folder read-only) is refused before anything
// is written to it.
class Database {
public:
    // openBusyTimeoutMs: how long the opening checks wait for another program's lock (a reopen
    // on the window's thread passes kBusyTimeoutMs).
    explicit Database(const QString& path, int openBusyTimeoutMs = kOpenBusyTimeoutMs);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return path_; }
    SQLite::Database& handle() { return *db_; }

    // An SQLite file at `path` whose tables are all another program's (it has tables, and none of
    // the panel's) is renamed beside it, "<path>.outro-programa-<yyyy-MM-dd_HH-mm-ss>", left
    // otherwise as it is, so that the panel makes its own file at the path. Returns the new name,
    // or nothing when the file is the panel's, empty, absent or cannot be read now. Throws
    // DatabaseError when it cannot be renamed.
    static QString setAsideIfForeign(const QString& path, const QDateTime& now);

    // Whether the path still names the file this connection opened: false once it was deleted,
    // moved away or replaced, when the writes would go where nobody reads them.
    bool stillAtPath() const;

    // How long operations wait for another program's lock from now on.
    void setBusyTimeout(int ms);

    // Runs statements that return no rows.
    void exec(const QString& sql);
    bool tableExists(const QString& table);

    // The error to throw for a failure of the SQLite layer, worded for the operator.
    DatabaseError error(const std::exception& e, const QString& context = {}) const;

    // One write transaction (BEGIN IMMEDIATE); rolled back unless committed.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Database& db_;
        std::unique_ptr<SQLite::Transaction> tx_;
    };

private:
    void configure();
    void check();
    void checkOurs();
    void checkWritable();
    void createMissingTables();
    static int onBusy(void* self, int count);

    QString path_;
    int busyMs_ = kOpenBusyTimeoutMs;
    long long busySinceMs_ = 0;
    std::unique_ptr<SQLite::Database> db_;
    unsigned long long device_ = 0, inode_ = 0;
};

// Double-quoted SQL identifier.
QString quoteIdentifier(const QString& name);

} // namespace telvara
