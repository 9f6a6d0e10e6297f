#pragma once

#include "points/PointTable.h"

#include <optional>

namespace telvara {

// The settings of an analog input row as numbers: Param1 to Param4 and the alarm limits.
struct AnalogSettings {
    int iniVar = 0, fimVar = 0; // raw values at the start and end of the scale
    int iniEsc = 0, fimEsc = 0; // scaled values there
    int alMin = 0, alMax = 0;   // alarm limits in scaled units; 0 switches a side off
};

// nullopt when one of the six is empty or not an integer. An operator's typo then leaves the
// channel as it is instead of ending the module's connection at every frame.
std::optional<AnalogSettings> readAnalogSettings(const PointTable& table, int row);

// The raw value on the scale through (iniVar, iniEsc) and (fimVar, fimEsc), differences of
// integers taken before the division; nullopt when iniVar equals fimVar, since no scale can be
// drawn through a single raw value.
std::optional<double> scaledValue(const AnalogSettings& settings, int raw);

} // namespace telvara
