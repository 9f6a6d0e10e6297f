#pragma once

#include "modbus/ModbusUnits.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace telvara {

class ModuleHealth;
class PointTable;

// What one module's points read as, copied out of the point table.
struct ModuleImage {
    QString serial; // as the table's "Número" has it
    QString model;
    bool connected = false; // heard and reporting: its points answer
    // By address (I/O number - 1).
    enum class Kind : std::uint8_t { None, Input, Coil };
    std::vector<Kind> kinds;
    std::vector<std::uint8_t> states; // 1: "ON"
    // Per analog input channel: the scaled value (NaN when the channel has no scale yet) and the
    // raw reading.
    std::vector<float> scaled;
    std::vector<std::uint16_t> raw;
    std::int64_t ageSeconds = -1; // since its last frame; -1 when none came
    double availability = 100;    // % today
};

// The module of one unit, or none where the unit has a module that is not registered now.
struct UnitImage {
    int unit = 0;
    QString serial;
    bool present = false;
    ModuleImage module;
};

// Everything the Modbus server answers from, built on the window's thread and handed to the
// server's thread whole: the server never reads the point table.
struct ModbusImage {
    std::map<int, UnitImage> units;
    const UnitImage* unit(int id) const {
        const auto it = units.find(id);
        return it == units.end() ? nullptr : &it->second;
    }
};

// The modules in the table, in the order of their blocks. The caller holds the table's lock; the
// step only copies and converts a few cells per point.
std::vector<ModuleImage> copyModules(const PointTable& table, const ModuleHealth* health);

// The image of every unit: the modules copied, and the units of modules not registered now.
std::shared_ptr<const ModbusImage> makeImage(std::vector<ModuleImage> modules,
                                             const ModbusUnits& units);

} // namespace telvara
