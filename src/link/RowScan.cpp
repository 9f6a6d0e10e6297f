#include "link/RowScan.h"

#include "link/Registration.h"
#include "link/StatusUpdate.h"
#include "link/TableFull.h"

namespace telvara {

void applyStatusFrame(LinkContext& ctx, const StatusFrame& frame, const FrameSender& sender,
                      const net::Connection& connection) {
    PointTable& t = ctx.table;
    t.assertHeld();
    // Refused before the scan: a stored non-number would break every later scan for all modules.
    if (sender.error)
        throw notAnInteger(sender.serial,
                           sender.error.kind == DecodeError::Short          ? Refusal::WrongLength
                           : sender.error.kind == DecodeError::UnknownModel ? Refusal::UnknownModel
                                                                            : Refusal::BadSerial);

    for (int i = 0; i < kScanRows; ++i) {
        if (t.cell(col::Numero, i).isEmpty()) {
            registerModule(ctx, frame, sender, connection, i);
            return;
        }
        const auto stored = t.number(col::Numero, i);
        const bool equal = stored && *stored == sender.number;
        if (equal)
            updateStatus(ctx, frame, i);
        // Keeps copied counters of earlier blocks within range as later scans pass them.
        if (const auto rx = t.number(col::Rx1, i); rx && *rx > 99)
            t.setCell(col::Rx1, i, QStringLiteral("0"));
        if (equal)
            return;
    }
    if (ctx.tally) {
        static const QString reason = QStringLiteral("Tabela cheia: o módulo não cabe na grade");
        ctx.tally->frameRefused(sender.number, Refusal::TableFull, reason);
    }
    tellTableFull(ctx, sender.serial, connection);
}

} // namespace telvara
