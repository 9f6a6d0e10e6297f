// Feeds arbitrary files to the reader of the recovery file (what a shut-down could not store) and
// checks what it makes of them: items only under the header it knows, one key per item, a whole
// reading written back and read again gives the same items at the same moments, and a reading of
// the same bytes gives the same keys.
//
// Input: the file's bytes.

#include "records/RecoveryFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "recovery file: %s\n", what);
    std::abort();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        broken("the fuzz input could not be written to a file");
}

template <typename Items> bool sameMoments(const Items& a, const Items& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].raisedAt != b[i].raisedAt)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using telvara::RecoveryFile;
    static QTemporaryDir dir;
    if (!dir.isValid())
        broken("no temporary folder");
    const QString path = dir.filePath(QStringLiteral("Bd.pendentes"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    write(path, bytes);

    const RecoveryFile::Reading r = RecoveryFile::read(path);
    if (r.header != RecoveryFile::Header::Ours && !r.items.empty())
        broken("items read under a header that is not ours");
    if (size == 0 && r.header != RecoveryFile::Header::None)
        broken("an empty file has a header");
    if (r.eventKeys.size() != static_cast<qsizetype>(r.items.events.size()) ||
        r.totalKeys.size() != static_cast<qsizetype>(r.items.totals.size()))
        broken("not one key per item");
    if (r.badLines < 0)
        broken("a negative count of bad lines");

    const RecoveryFile::Reading again = RecoveryFile::read(path);
    if (again.eventKeys != r.eventKeys || again.totalKeys != r.totalKeys)
        broken("the same bytes read twice give other keys");

    if (r.whole() && !r.items.empty()) {
        const QString copy = dir.filePath(QStringLiteral("copia.pendentes"));
        QFile::remove(copy);
        RecoveryFile::append(copy, r.items);
        const RecoveryFile::Reading back = RecoveryFile::read(copy);
        if (!back.whole())
            broken("what the writer wrote does not read back whole");
        if (back.items.events != r.items.events || back.items.totals != r.items.totals)
            broken("items written and read back differ");
        if (!sameMoments(back.items.events, r.items.events) ||
            !sameMoments(back.items.totals, r.items.totals))
            broken("items written and read back changed their moments");
    }
    return 0;
}
