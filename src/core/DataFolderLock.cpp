#include "core/DataFolderLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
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

} // namespace

QString DataFolderLock::lockFileFor(const QString& databaseFile) {
    return databaseFile + QStringLiteral(".lock");
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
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
            fd_ = fd;
            // Who holds it, for a person looking at the folder; the lock itself is what counts.
            const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
            if (::ftruncate(fd_, 0) == 0) {
                [[maybe_unused]] const auto n = ::pwrite(fd_, pid.constData(), pid.size(), 0);
            }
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
