/*
 * Runs the periodic connection check over the point table and the one-time warning that no module
 * made contact. superviseConnections holds the table lock while it asks HeardRows, row by row,
 * whether the frame counter has moved lately. It then rewrites each row's Evento and queues ON or
 * OFF events for the first row of each module. After five passes in a row with a silent row, it
 * leaves the lock, resets the table and lowers three timer flags under a fresh lock. HeardRows
 * keeps, per row index, the serial and the last time the row was seen moving.
 */
#include "app/ConnectionSupervision.h"

#include "app/TableReset.h"

namespace telvara {

namespace {

void connectionEvent(PointTable& t, int row, bool heard) {
    t.pushEvent(PendingEvent{
        QStringLiteral("Conexão"), heard ? QStringLiteral("ON") : QStringLiteral("OFF"),
        t.cell(col::IP, row), t.cell(col::Numero, row), QStringLiteral("Alterado"),
        heard ? QStringLiteral("Conectou") : QStringLiteral("Desconectado"), QString()});
}

} // namespace

bool HeardRows::silent(int row, const QString& serial, bool moved, const QDateTime& now) {
    // Grows on demand. A new entry has an empty serial and an invalid time, so the row counts as
    // silent until its counter moves.
    if (row >= static_cast<int>(rows_.size()))
        rows_.resize(static_cast<std::size_t>(row) + 1);
    Heard& h = rows_[static_cast<std::size_t>(row)];
    if (moved) {
        h = {serial, now};
        return false;
    }
    // Example: moved at 10:00:00.000, so at 10:00:04.999 the row is not silent and at 10:00:05.000
    // it is. A different serial means the stored time belonged to another module, so the row is
    // silent at once.
    return h.serial != serial || !h.at.isValid() || h.at.msecsTo(now) >= kSilenceMs;
}

bool superviseConnections(PointTable& table, ModuleServer& server, PanelUi& ui,
                          int& Contador_refresh, HeardRows& heard, const Clock& clock,
                          ModuleHealth* health) {
    const QDateTime now = clock.now();
    {
        auto lock = table.lock();
        if (!table.TimerOut_Enabled)
            return false;
        if (ui.alarmVisible() && !ui.pointDialogActive())
            ui.bringAlarmToFront();
        if (table.Total_disp == 0)
            return false;

        bool silent = false;
        // Each row overwrites the interval, so the last row decides: 5.5 s when silent, 8.5 s when
        // heard.
        int interval = 0;
        for (int i = 0; i < table.Total_disp; ++i) {
            // Every module's first row speaks for the module, so no disconnection goes unrecorded.
            const bool firstOfBlock =
                i == 0 || table.cell(col::Numero, i) != table.cell(col::Numero, i - 1);
            const QString evento = table.cell(col::Evento, i);
            // Rx2 holds the Rx1 value copied on the last heard pass, so a difference means a frame
            // arrived since then.
            const bool moved = table.cell(col::Rx1, i) != table.cell(col::Rx2, i);
            if (heard.silent(i, table.cell(col::Numero, i), moved, now)) {
                interval = 5500;
                silent = true;
                if (firstOfBlock && evento != QStringLiteral("Desconectado"))
                    connectionEvent(table, i, false);
                if (firstOfBlock && health)
                    if (const auto module = table.number(col::Numero, i))
                        health->silenceMarked(*module);
                table.setCell(col::Evento, i, QStringLiteral("Desconectado"));
            } else {
                table.setCell(col::Rx2, i, table.cell(col::Rx1, i));
                interval = 8500;
                if (firstOfBlock && evento != QStringLiteral("Conectado"))
                    connectionEvent(table, i, true);
                // A heard ALARME row keeps its text; a silent row is overwritten with
                // Desconectado.
                if (evento != QStringLiteral("ALARME"))
                    table.setCell(col::Evento, i, QStringLiteral("Conectado"));
            }
        }
        ui.setTimerInterval(PanelTimer::TimerOut, interval);
        // Contador_refresh counts consecutive passes with any silent row, and a fully heard pass
        // clears it.
        if (!silent) {
            Contador_refresh = 0;
            return false;
        }
        // The fifth consecutive silent pass clears the count and goes on to the reset.
        if (++Contador_refresh < 5)
            return false;
        Contador_refresh = 0;
    }
    resetPointTable(table, server, ui, col::ValorExibido);
    {
        auto lock = table.lock();
        table.Timer_Carrega_Banco_Enabled = false;
        table.TimerOut_Enabled = false;
        table.TimerSuperv_Enabled = false;
    }
    if (ui.pointDialogActive())
        ui.closePointDialog();
    return true;
}

void warnNoConnection(PointTable& table, PanelUi& ui) {
    {
        auto lock = table.lock();
        // Lowering the flag under the lock makes the warning one-time before the timer is stopped.
        if (!table.TimerNinguemConectou_Enabled)
            return;
        table.TimerNinguemConectou_Enabled = false;
    }
    ui.stopTimer(PanelTimer::TimerNinguemConectou);
    ui.ShowMsg(kNoConnectionWarning);
}

} // namespace telvara
