#pragma once

#include "points/PendingItems.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>

namespace telvara {

// What a shut-down could not store in the database, kept beside it until the next start writes it
// there. Plain UTF-8 text, one item per line, fields separated by a tab; a backslash, tab, line
// feed or carriage return inside a field is written \\, \t, \n or \r:
//   telvara-pendentes 1
//   E <raised> <Tipo_evento> <Descricao_evento> <Ip_log> <Ns_log> <Acao_log> <Nome_IO> <Num_IO>
//   T <raised> <DataInicial> <HoraInicial> <TotalFinal> <Unidade> <Ip_log> <Nome_IO>
// <raised> is the local date and time the item was raised, yyyy-MM-ddTHH:mm:ss.zzz. Events and
// totals each keep their order in the file. A byte-order mark before the header and CR LF line
// ends, as an editor may leave them, read as the same text.
class RecoveryFile {
public:
    struct Items {
        std::deque<PendingEvent> events;
        std::deque<PendingTotal> totals;
        bool empty() const { return events.empty() && totals.empty(); }
    };

    enum class Header {
        None,    // no file, or an empty one
        Ours,    // "telvara-pendentes 1"
        Missing, // the first line is not a header at all
        Unknown, // "telvara-pendentes" of another version
    };

    struct Reading {
        Header header = Header::None;
        Items items; // the lines it could read, in order; nothing unless the header is ours
        // One key per item, in the order of `items`: the same line of the same file gives the
        // same key, so a replay cut short knows which items it has stored already.
        QStringList eventKeys, totalKeys;
        int badLines = 0; // lines it could not read: wrong fields, a bad time, junk, a cut line
        bool whole() const { return header == Header::Ours && badLines == 0; }
    };

    // "<database>.pendentes"
    static QString pathFor(const QString& databasePath);

    // Adds the items after the lines the file holds already, which stay as they are, and
    // replaces it whole, so a shut-down cut short leaves the old file or the new one. A file
    // with another header is kept aside first (see keepAside). `now` (the current time when not
    // given) names that file and stands for the moment of an item without one. Throws
    // ReportFileError.
    static void append(const QString& path, const Items& items, const QDateTime& now = {});
    static Reading read(const QString& path);
    // Renames the file beside itself with the date, "<path>.<yyyy-MM-dd_HH-mm-ss>.ilegivel" (a
    // number added while the name is taken); returns the new path. Never deletes. Throws
    // ReportFileError.
    static QString keepAside(const QString& path, const QDateTime& now);
    static bool remove(const QString& path);
};

} // namespace telvara
