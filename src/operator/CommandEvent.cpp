/*
 * Builds a "Comando" event marked "Enviado" from the row's current cells, with the commanded state
 * as its description; assertHeld checks the lock rule.
 */
#include "operator/CommandEvent.h"

#include "points/PointTable.h"

namespace telvara {

PendingEvent commandEvent(const PointTable& table, int row) {
    table.assertHeld();
    PendingEvent e;
    e.Tipo_evento = QStringLiteral("Comando");
    e.Descricao_evento = table.cell(col::StCom, row);
    e.Nome_IO = table.cell(col::Nome, row);
    e.Num_IO = table.cell(col::IO, row);
    e.Ip_log = table.cell(col::IP, row);
    e.Ns_log = table.cell(col::Numero, row);
    e.Acao_log = QStringLiteral("Enviado");
    return e;
}

} // namespace telvara
