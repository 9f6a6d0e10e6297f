#pragma once

#include <QString>

namespace telvara {

// One panel per data folder: a write lock on a small file beside the database, held as long as
// this object lives. The system drops it when the process ends, however it ends, so a crash never
// leaves a stale lock behind. The file holds the number of the process that holds the lock.
class DataFolderLock {
public:
    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    enum class Result { Taken, HeldByAnother, Failed };
    // Takes the lock for the database at `databaseFile`. When it is not taken, `why` says in
    // Portuguese why: the process that holds it, or what failed (a folder that cannot be
    // written, for one, where the database itself will say more).
    Result acquire(const QString& databaseFile, QString& why);
    bool held() const { return fd_ >= 0; }

    static QString lockFileFor(const QString& databaseFile); // <database>.lock

private:
    int fd_ = -1;
};

} // namespace telvara
