#pragma once

#include "app/PanelUi.h"
#include "points/PointTable.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace telvara {

// What one working tick of the grid timer copies for the window to show.
struct GridSnapshot {
    std::vector<QStringList> rows; // rows 0 .. Total_disp - 1, 23 cells each
    QStringList memo;              // received serial numbers, up to the first empty entry
};

// TimerAtualizaGridTimer after the server restart (Panel): nullopt while its request flag is
// lowered. Raises Timer_Carrega_Banco_Enabled once per new row count (Total_disp_anterior).
std::optional<GridSnapshot> refreshGrid(PointTable& table, PanelUi& ui, int& Total_disp_anterior);

} // namespace telvara
