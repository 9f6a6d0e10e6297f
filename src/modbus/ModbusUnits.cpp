/*
 * Keeps each module's Modbus unit identifier by serial number, both in memory and in the table
 * Modbus_Unidades. set keeps at most one serial per unit by evicting whoever held that unit, and
 * lowestFree scans for the first gap from kFirstUnit. The store's assign writes a new unit to the
 * table before recording it in the map, while move works on the table alone.
 */
#include "modbus/ModbusUnits.h"

#include "core/Database.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace telvara {

namespace {
const QString kTable = QStringLiteral("Modbus_Unidades");
}

std::optional<int> ModbusUnits::unitOf(const QString& serial) const {
    const auto it = units_.find(serial);
    if (it == units_.end())
        return std::nullopt;
    return it->second;
}

std::optional<QString> ModbusUnits::serialOf(int unit) const {
    for (const auto& [serial, u] : units_)
        if (u == unit)
            return serial;
    return std::nullopt;
}

std::optional<int> ModbusUnits::lowestFree() const {
    // The vector is indexed by unit, so slot 0 is never used, and out-of-range units are ignored.
    // With units 1, 2 and 4 taken, the answer is 3.
    std::vector<bool> taken(kLastUnit + 1, false);
    for (const auto& [serial, u] : units_)
        if (u >= kFirstUnit && u <= kLastUnit)
            taken[static_cast<std::size_t>(u)] = true;
    for (int u = kFirstUnit; u <= kLastUnit; ++u)
        if (!taken[static_cast<std::size_t>(u)])
            return u;
    return std::nullopt;
}

void ModbusUnits::set(const QString& serial, int unit) {
    for (auto it = units_.begin(); it != units_.end();)
        it = it->second == unit && it->first != serial ? units_.erase(it) : std::next(it);
    units_[serial] = unit;
}

namespace ModbusUnitsStore {

void createTable(Database& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Ns TEXT PRIMARY KEY, Unidade INTEGER "
                           "NOT NULL UNIQUE)")
                .arg(kTable));
}

ModbusUnits load(Database& db) {
    ModbusUnits units;
    if (!db.tableExists(kTable))
        return units;
    try {
        SQLite::Statement q(db.handle(), "SELECT Ns, Unidade FROM Modbus_Unidades");
        while (q.executeStep()) {
            const int unit = q.getColumn(1).getInt();
            // Rows outside 1 to 247 are skipped. set keeps one serial per unit, so a later row
            // wins.
            if (unit >= kFirstUnit && unit <= kLastUnit)
                units.set(QString::fromStdString(q.getColumn(0).getString()), unit);
        }
    } catch (const std::exception& e) {
        throw db.error(e, kTable);
    }
    return units;
}

std::optional<int> assign(Database& db, ModbusUnits& units, const QString& serial) {
    // A module that already has a unit gets it back without touching the database.
    if (const auto u = units.unitOf(serial))
        return u;
    const std::optional<int> free = units.lowestFree();
    if (!free)
        return std::nullopt;
    try {
        createTable(db);
        SQLite::Statement q(db.handle(),
                            "INSERT OR REPLACE INTO Modbus_Unidades (Ns, Unidade) VALUES (?, ?)");
        q.bind(1, serial.toStdString());
        q.bind(2, *free);
        q.exec();
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        throw db.error(e, kTable);
    }
    // The map changes only after the row is written, so a failed insert leaves it as it was.
    units.set(serial, *free);
    return free;
}

// Works on the table only; no ModbusUnits is passed, so an in-memory map is left as it was.
bool move(Database& db, const QString& serial, int unit, QString* holder) {
    createTable(db);
    try {
        SQLite::Statement who(db.handle(), "SELECT Ns FROM Modbus_Unidades WHERE Unidade = ?");
        who.bind(1, unit);
        if (who.executeStep()) {
            const QString other = QString::fromStdString(who.getColumn(0).getString());
            if (other != serial) {
                if (holder)
                    *holder = other;
                return false;
            }
            // The module already holds this unit, so there is nothing to write.
            return true;
        }
        // Ns is the primary key, so replacing the module's row also frees the unit it had before.
        SQLite::Statement q(db.handle(),
                            "INSERT OR REPLACE INTO Modbus_Unidades (Ns, Unidade) VALUES (?, ?)");
        q.bind(1, serial.toStdString());
        q.bind(2, unit);
        q.exec();
    } catch (const std::exception& e) {
        throw db.error(e, kTable);
    }
    return true;
}

} // namespace ModbusUnitsStore

} // namespace telvara
