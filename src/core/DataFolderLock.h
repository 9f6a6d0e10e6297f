#pragma once

#include <QString>

namespace telvara {

// One panel per data folder: a write lock on a small file beside the database, and a lock on the
// folder itself, held as long as this object lives. The system drops them when the process ends,
// however it ends, so a crash never leaves a stale lock behind. The file holds the number of the
// process that holds the lock and the port it last served on, which a start that cannot read the
// database listens on meanwhile.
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

    // The file deleted or replaced while the lock is held (a cleaning script, an operator): makes
    // it again and locks it, so that a later start still finds the holder named. Returns whether
    // it had to.
    bool keep();

    // The port the panel last served on, as the file held it when the lock was taken; 0 if none.
    quint16 notedPort() const { return notedPort_; }
    void notePort(quint16 port);

    // The lock this process holds, if any.
    static DataFolderLock* current();

    static QString lockFileFor(const QString& databaseFile); // <database>.lock

private:
    void writeNote();
    bool samePath() const;

    QString path_;
    int fd_ = -1;
    int folderFd_ = -1;
    quint16 notedPort_ = 0;
};

} // namespace telvara
