#include "core/DataFolderLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvara {

namespace {

struct flock wholeFile(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    return l;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

DataFolderLock* gCurrent = nullptr;

// "porta <n>" of what the file held.
quint16 portIn(int fd) {
    char buffer[256] = {};
    const auto n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return 0;
    for (const QByteArray& line : QByteArray(buffer, static_cast<qsizetype>(n)).split('\n'))
        if (line.startsWith("porta ")) {
            bool ok = false;
            const uint port = line.mid(6).trimmed().toUInt(&ok);
            return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
        }
    return 0;
}

} // namespace

DataFolderLock* DataFolderLock::current() {
    return gCurrent;
}

void DataFolderLock::writeNote() {
    QByteArray note = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (notedPort_ > 0)
        note += "porta " + QByteArray::number(notedPort_) + '\n';
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const auto n = ::pwrite(fd_, note.constData(), note.size(), 0);
    }
}

void DataFolderLock::notePort(quint16 port) {
    if (fd_ < 0 || port == notedPort_)
        return;
    notedPort_ = port;
    writeNote();
}

// Whether the path still names the file whose lock is held.
bool DataFolderLock::samePath() const {
    struct stat atPath {
    }, held{};
    return ::stat(QFile::encodeName(path_).constData(), &atPath) == 0 && ::fstat(fd_, &held) == 0 &&
           atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino;
}

bool DataFolderLock::keep() {
    if (fd_ < 0 || samePath())
        return false;
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct flock l = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &l) != 0) {
        ::close(fd); // another start made it first; the folder's lock still keeps it out
        return false;
    }
    // The old file is another file now: closing it drops no lock of the new one.
    ::close(fd_);
    fd_ = fd;
    writeNote();
    return true;
}

QString DataFolderLock::lockFileFor(const QString& databaseFile) {
    return databaseFile + QStringLiteral(".lock");
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
    if (gCurrent == this)
        gCurrent = nullptr;
}

// A record lock (fcntl) rather than flock(): the system tells who holds it, and it is not handed
// to child processes.
DataFolderLock::Result DataFolderLock::acquire(const QString& databaseFile, QString& why) {
    if (fd_ >= 0)
        return Result::Taken;
    const QString path = lockFileFor(databaseFile);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        why = QStringLiteral("Não foi possível criar a pasta de dados \"%1\".")
                  .arg(QDir::toNativeSeparators(folder));
        return Result::Failed;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = QStringLiteral("Não foi possível abrir o arquivo de trava \"%1\": %2.")
                  .arg(QDir::toNativeSeparators(path), systemError(errno));
        return Result::Failed;
    }

    // The holder may end between the two calls; a few rounds settle it.
    for (int round = 0; round < 5; ++round) {
        struct flock l = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &l) == 0) {
            // A lock file deleted while another panel runs would let this one in: the folder's
            // own lock, which no deletion undoes, says whether one holds it.
            const int folderFd =
                ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folderFd >= 0 && ::flock(folderFd, LOCK_EX | LOCK_NB) != 0 &&
                errno == EWOULDBLOCK) {
                ::close(folderFd);
                ::close(fd); // drops the lock just taken
                why = QStringLiteral("Outro painel já está aberto com o banco de dados \"%1\". "
                                     "Feche-o antes, ou abra este com outra pasta de dados "
                                     "(TELVARA_ROOT).")
                          .arg(QDir::toNativeSeparators(databaseFile));
                return Result::HeldByAnother;
            }
            folderFd_ = folderFd;
            fd_ = fd;
            path_ = path;
            gCurrent = this;
            // Who holds it, for a person looking at the folder; the locks are what count.
            notedPort_ = portIn(fd_);
            writeNote();
            return Result::Taken;
        }
        if (errno != EACCES && errno != EAGAIN) {
            const int error = errno;
            ::close(fd);
            why = QStringLiteral("Não foi possível travar o arquivo \"%1\": %2.")
                      .arg(QDir::toNativeSeparators(path), systemError(error));
            return Result::Failed;
        }
        struct flock who = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK) {
            ::close(fd);
            const QString holder =
                who.l_pid > 0 ? QStringLiteral(" (processo %1)").arg(who.l_pid) : QString();
            why = QStringLiteral("Outro painel já está aberto com o banco de dados \"%1\"%2. "
                                 "Feche-o antes, ou abra este com outra pasta de dados "
                                 "(TELVARA_ROOT).")
                      .arg(QDir::toNativeSeparators(databaseFile), holder);
            return Result::HeldByAnother;
        }
    }
    ::close(fd);
    why = QStringLiteral("Não foi possível travar o arquivo \"%1\".")
              .arg(QDir::toNativeSeparators(path));
    return Result::Failed;
}

} // namespace telvara
