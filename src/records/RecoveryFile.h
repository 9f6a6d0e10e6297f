#pragma once

#include "points/PendingItems.h"

#include <QString>

#include <deque>

namespace telvara {

// What a shut-down could not store in the database, kept beside it until the next start writes it
// there. Plain UTF-8 text, one item per line, fields separated by a tab; a backslash, tab, line
// feed or carriage return inside a field is written \\, \t, \n or \r:
//   telvara-pendentes 1
//   E <raised> <Tipo_evento> <Descricao_evento> <Ip_log> <Ns_log> <Acao_log> <Nome_IO> <Num_IO>
//   T <raised> <DataInicial> <HoraInicial> <TotalFinal> <Unidade> <Ip_log> <Nome_IO>
// <raised> is the local date and time the item was raised, yyyy-MM-ddTHH:mm:ss.zzz. Events and
// totals each keep their order in the file.
class RecoveryFile {
public:
    struct Items {
        std::deque<PendingEvent> events;
        std::deque<PendingTotal> totals;
        bool empty() const { return events.empty() && totals.empty(); }
    };

    // "<database>.pendentes"
    static QString pathFor(const QString& databasePath);

    // Adds the items after any the file holds already and replaces it whole, so a shut-down cut
    // short leaves the old file or the new one. Throws ReportFileError.
    static void append(const QString& path, const Items& items);
    // Everything the file holds; nothing when there is no file. Lines it cannot read are skipped.
    static Items read(const QString& path);
    static bool remove(const QString& path);
};

} // namespace telvara
