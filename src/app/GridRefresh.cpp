/*
 * Copies the point table, under its lock, into a snapshot for the window. It takes every cell of
 * rows 0 to Total_disp-1, then the serials from Vetor_NSRec index 1 on, up to the first empty one.
 */
#include "app/GridRefresh.h"

namespace telvara {

std::optional<GridSnapshot> refreshGrid(PointTable& table, PanelUi& ui, int& Total_disp_anterior) {
    auto lock = table.lock();
    if (!table.TimerAtualizaGrid_Enabled)
        return std::nullopt;
    ui.setTimerInterval(PanelTimer::TimerAtualizaGrid, 1000);
    ui.setPanelIconEnabled(true);
    GridSnapshot snap;
    // An empty table yields an empty snapshot, not nullopt, after the interval and icon are set.
    if (table.Total_disp == 0)
        return snap;
    snap.rows.reserve(static_cast<std::size_t>(table.Total_disp));
    for (int r = 0; r < table.Total_disp; ++r) {
        QStringList row;
        row.reserve(kColumns);
        for (int c = 0; c < kColumns; ++c)
            row << table.cell(c, r);
        snap.rows.push_back(std::move(row));
    }
    for (int k = 1; k <= kReceivedSerials && !table.Vetor_NSRec[k].isEmpty(); ++k)
        snap.memo << table.Vetor_NSRec[k];
    // Raises the load flag once per new count: going from 3 to 4 rows raises it, and later ticks
    // at 4 do not.
    if (table.Total_disp != Total_disp_anterior) {
        table.Timer_Carrega_Banco_Enabled = true;
        Total_disp_anterior = table.Total_disp;
    }
    return snap;
}

} // namespace telvara
