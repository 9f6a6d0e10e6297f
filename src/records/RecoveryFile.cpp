/*
 * Keeps queued events and totals that could not reach the database in a text file stored beside
 * it. Each item is one UTF-8 line holding a kind letter, E or T, its time and its fields,
 * separated by tabs and with backslash escapes; the file begins with a versioned header line.
 * append reads the existing file, moves aside one with a foreign header and rewrites it whole
 * through QSaveFile with the new lines added. read parses the lines back, counting those it
 * rejects, and gives each item a key built from a hash of its line and how often that line
 * appeared before.
 */
#include "records/RecoveryFile.h"

#include "records/EventReport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <optional>

namespace telvara {

namespace {

const QByteArray kFirstLine = "telvara-pendentes 1";
// The word followed by another version marks a file as Unknown rather than Missing, so it is
// recognised but not parsed.
const QByteArray kHeaderWord = "telvara-pendentes";
// Stripped in splitLines, so a file saved with a UTF-8 byte order mark still matches the header.
const QByteArray kByteOrderMark = "\xEF\xBB\xBF";
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

// Escaping tab, line feed and carriage return keeps a field from splitting its line or the file's
// lines; the backslash is escaped too so the escapes read back unambiguously: a tab inside a field
// becomes a backslash and t.
QString escaped(const QString& field) {
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Nothing for an escape this file never writes: the line was not written by a panel.
std::optional<QString> unescaped(const QString& field) {
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash at the very end of a field has nothing to escape, so the field is rejected.
        if (++i == field.size())
            return std::nullopt;
        switch (field[i].unicode()) {
        case '\\':
            out += QLatin1Char('\\');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

QByteArray line(char kind, const QDateTime& raised, const QStringList& fields) {
    // The kind letter and the time are not escaped; the time format contains no tab or line end.
    QStringList all{QString(QLatin1Char(kind)), raised.toString(kTimeFormat)};
    for (const QString& f : fields)
        all << escaped(f);
    return all.join(QLatin1Char('\t')).toUtf8() + '\n';
}

// An item without its moment (never so from the queues) gets the shut-down's, the nearest known.
QByteArray lines(const RecoveryFile::Items& items, const QDateTime& now) {
    const auto at = [&](const QDateTime& raised) {
        return raised.isValid() ? raised : now;
    };
    QByteArray text;
    for (const PendingEvent& e : items.events)
        text += line('E', at(e.raisedAt),
                     {e.Tipo_evento, e.Descricao_evento, e.Ip_log, e.Ns_log, e.Acao_log, e.Nome_IO,
                      e.Num_IO});
    for (const PendingTotal& t : items.totals)
        text += line('T', at(t.raisedAt),
                     {t.DataInicial, t.HoraInicial, t.TotalFinal, t.Unidade, t.Ip_log, t.Nome_IO});
    return text;
}

ReportFileError writeError(const QString& path) {
    return ReportFileError(
        QStringLiteral("Não foi possível gravar o arquivo \"%1\" com os registros pendentes.")
            .arg(QDir::toNativeSeparators(path)));
}

// The file's lines without their ends; `cut` when the last one has no line feed.
QList<QByteArray> splitLines(QByteArray bytes, bool& cut) {
    if (bytes.startsWith(kByteOrderMark))
        bytes.remove(0, kByteOrderMark.size());
    // "A\nB\n" splits into A, B and an empty tail that is dropped, while "A\nB" is cut and keeps B
    // as its last line.
    cut = !bytes.isEmpty() && !bytes.endsWith('\n');
    QList<QByteArray> out = bytes.split('\n');
    if (!cut && !out.isEmpty())
        out.removeLast(); // after the last line feed
    for (QByteArray& l : out)
        if (l.endsWith('\r'))
            l.chop(1);
    return out;
}

RecoveryFile::Header headerOf(const QByteArray& first) {
    // Trimmed, so trailing spaces or a carriage return still match the header.
    const QByteArray h = first.trimmed();
    if (h == kFirstLine)
        return RecoveryFile::Header::Ours;
    if (h == kHeaderWord || h.startsWith(kHeaderWord + ' '))
        return RecoveryFile::Header::Unknown;
    return RecoveryFile::Header::Missing;
}

} // namespace

QString RecoveryFile::pathFor(const QString& databasePath) {
    return databasePath + QStringLiteral(".pendentes");
}

void RecoveryFile::append(const QString& path, const Items& items, const QDateTime& at) {
    const QDateTime now = at.isValid() ? at : QDateTime::currentDateTime();
    QByteArray text;
    {
        QFile old(path);
        // A missing file is not an error, but an existing file that cannot be read stops the
        // append before anything is written.
        if (old.exists() && !old.open(QIODevice::ReadOnly))
            throw writeError(path);
        text = old.isOpen() ? old.readAll() : QByteArray();
    }
    bool cut = false;
    const QList<QByteArray> held = splitLines(text, cut);
    // An empty file has no header and is simply rewritten, not moved aside.
    if (!held.isEmpty() && headerOf(held.front()) != Header::Ours) {
        // Not ours to add to: it stays as it is for a person to look at.
        keepAside(path, now);
        text.clear();
    }
    // An empty or blank file starts over with the header line.
    if (text.trimmed().isEmpty())
        text = kFirstLine + '\n';
    else if (!text.endsWith('\n'))
        text += '\n'; // a cut last line stays a line of its own
    text += lines(items, now);
    QSaveFile file(path);
    // The whole file is rewritten; on any failure QSaveFile leaves the old file unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw writeError(path);
}

RecoveryFile::Reading RecoveryFile::read(const QString& path) {
    Reading r;
    QFile file(path);
    // A missing or unreadable file gives an empty Reading with its default header.
    if (!file.open(QIODevice::ReadOnly))
        return r;
    bool cut = false;
    const QList<QByteArray> all = splitLines(file.readAll(), cut);
    // A file holding only one blank line counts as empty.
    if (all.isEmpty() || (all.size() == 1 && all.front().trimmed().isEmpty()))
        return r;
    r.header = headerOf(all.front());
    if (r.header != Header::Ours)
        return r;
    QHash<QByteArray, int> seen; // the same line twice is two items
    for (qsizetype i = 1; i < all.size(); ++i) {
        const QByteArray& bytes = all[i];
        // Blank lines are skipped, except a cut last line, which is counted as bad below.
        if (bytes.isEmpty() && !(cut && i == all.size() - 1))
            continue;
        const bool last = i == all.size() - 1;
        // A fresh decoder per line keeps one line's decoding error from marking the next line bad.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(bytes);
        QStringList f = text.split(QLatin1Char('\t'));
        const QDateTime raised =
            f.size() > 1 ? QDateTime::fromString(f[1], kTimeFormat) : QDateTime();
        // The time must survive a round trip through the format exactly. An E line needs 9 fields,
        // the kind, the time and seven values, and a T line needs 8.
        bool good = !(cut && last) && !utf8.hasError() && raised.isValid() &&
                    raised.toString(kTimeFormat) == f[1] &&
                    ((f[0] == QLatin1String("E") && f.size() == 9) ||
                     (f[0] == QLatin1String("T") && f.size() == 8));
        // Fields from index 2 on are unescaped; the kind and time were checked above.
        for (qsizetype k = 2; good && k < f.size(); ++k) {
            const std::optional<QString> u = unescaped(f[k]);
            good = u.has_value();
            if (good)
                f[k] = *u;
        }
        if (!good) {
            ++r.badLines;
            continue;
        }
        // Two identical lines get the same hash with #0 and #1, so their keys stay distinct.
        const QString key =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()) +
            QLatin1Char('#') + QString::number(seen[bytes]++);
        if (f[0] == QLatin1String("E")) {
            PendingEvent e{f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
            e.raisedAt = raised;
            r.items.events.push_back(std::move(e));
            r.eventKeys << key;
        } else {
            PendingTotal t{f[2], f[3], f[4], f[5], f[6], f[7]};
            t.raisedAt = raised;
            r.items.totals.push_back(std::move(t));
            r.totalKeys << key;
        }
    }
    return r;
}

QString RecoveryFile::keepAside(const QString& path, const QDateTime& now) {
    const QString stem =
        path + QLatin1Char('.') + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString aside = stem + QStringLiteral(".ilegivel");
    // If the timestamped name is taken, -2, -3 and so on are added until a free name is found.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stem + QStringLiteral("-%1.ilegivel").arg(n);
    if (!QFile::rename(path, aside))
        throw ReportFileError(
            QStringLiteral("Não foi possível renomear o arquivo de registros pendentes \"%1\" "
                           "para \"%2\".")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside)));
    return aside;
}

bool RecoveryFile::remove(const QString& path) {
    // A file that is already missing counts as removed.
    return !QFile::exists(path) || QFile::remove(path);
}

} // namespace telvara
