#include "core/StandardError.h"

#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

#include <sys/stat.h>

namespace telvara {

namespace {

std::mutex& outputMutex() {
    static std::mutex m;
    return m;
}

QString& program() {
    static QString name = QStringLiteral("telvara");
    return name;
}

// The journal names its stream in JOURNAL_STREAM as "<device>:<inode>"; a standard error that
// was redirected elsewhere since does not match.
bool standardErrorIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    if (stream.isEmpty())
        return false;
    struct stat st {};
    if (::fstat(2, &st) != 0)
        return false;
    return stream == QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
                         QByteArray::number(static_cast<qulonglong>(st.st_ino));
}

} // namespace

void setMessageProgram(const QString& name) {
    const std::lock_guard lock(outputMutex());
    program() = name;
}

void writeMessage(MessageLevel level, const QString& text) {
    static const bool journal = standardErrorIsJournal();
    const char* word = "aviso";
    const char* priority = "<4>";
    switch (level) {
    case MessageLevel::Error:
        word = "erro";
        priority = "<3>";
        break;
    case MessageLevel::Warning:
        break;
    case MessageLevel::Notice:
        word = "nota";
        priority = "<5>";
        break;
    }
    const std::lock_guard lock(outputMutex());
    QByteArray out;
    // A message of several lines keeps its program and level on each, as the journal shows
    // every line as an entry of its own.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (journal)
            out += priority;
        out += program().toLocal8Bit() + ": " + word + ": " + line.toLocal8Bit() + '\n';
    }
    std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stderr);
    std::fflush(stderr);
}

} // namespace telvara
