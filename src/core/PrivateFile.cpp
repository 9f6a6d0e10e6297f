/*
 * Creates files that only their owner can read, using POSIX open with mode 0600, and reports the
 * permission bits of an existing file when group or others can read it.
 */
#include "core/PrivateFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvara {

bool createOwnerOnlyFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes open fail on an existing file; that case returns true and leaves the file's
    // permissions as they are.
    if (fd < 0)
        return errno == EEXIST;
    ::close(fd);
    return true;
}

QString readableByOthers(const QString& path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return {};
    // The mode is masked to its permission bits and printed in octal with four digits, e.g.
    // 0100644 becomes "0644".
    return QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace telvara
