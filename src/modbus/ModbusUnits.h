#pragma once

#include <QString>

#include <map>
#include <optional>

namespace telvara {

class Database;

inline constexpr int kFirstUnit = 1;
inline constexpr int kLastUnit = 247; // the highest unit identifier Modbus gives a device

// Each module's unit identifier, by serial number as the point table writes it ("0000640"). Given
// at a module's first registration, the lowest free from 1, and kept in table Modbus_Unidades so
// that the map does not depend on the order in which modules register.
class ModbusUnits {
public:
    const std::map<QString, int>& bySerial() const { return units_; }
    std::optional<int> unitOf(const QString& serial) const;
    std::optional<QString> serialOf(int unit) const;
    // The lowest unit no module has; nullopt when all 247 are taken.
    std::optional<int> lowestFree() const;
    void set(const QString& serial, int unit);
    bool operator==(const ModbusUnits&) const = default;

private:
    std::map<QString, int> units_;
};

namespace ModbusUnitsStore {
void createTable(Database& db);
ModbusUnits load(Database& db);
// Gives the module a unit: the one it has, or the lowest free, stored at once. nullopt when none
// is free.
std::optional<int> assign(Database& db, ModbusUnits& units, const QString& serial);
// Moves a module to `unit`; the module that had it is named in the error. Throws DatabaseError.
// Returns false, changing nothing, when another module holds the unit.
bool move(Database& db, const QString& serial, int unit, QString* holder = nullptr);
} // namespace ModbusUnitsStore

} // namespace telvara
