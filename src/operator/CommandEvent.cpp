#include "operator/CommandEvent.h"

#include "operator/OutputToggle.h"
#include "points/PointTable.h"
#include "records/EventLog.h"

#include <stdexcept>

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

PendingEvent commandOutput(PointTable& table, EventLog& log, int row) {
    auto lock = table.lock();
    return commandOutputLocked(table, log, row);
}

PendingEvent commandOutputLocked(PointTable& table, EventLog& log, int row) {
    table.assertHeld();
    if (row < 0 || row >= table.Total_disp)
        throw std::out_of_range(
            QStringLiteral("O ponto da linha %1 não existe mais.").arg(row).toStdString());
    toggleOutput(table, row);
    PendingEvent event = commandEvent(table, row);
    try {
        log.Registrar_log(event);
    } catch (...) {
        // The command goes out anyway; its record must not be lost with the failed write.
        table.pushEvent(event);
        throw;
    }
    return event;
}

} // namespace telvara
