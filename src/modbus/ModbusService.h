#pragma once

#include "modbus/ModbusServer.h"
#include "modbus/ModbusSettings.h"
#include "modbus/ModbusUnits.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace telvara {

class CommandGate;
class Database;
class ModuleHealth;
class PointTable;

// The panel's side of the Modbus server, on the window's thread: it follows the stored settings,
// gives each new module its unit, hands the server an image of the point table copied in a short
// locked step, and carries out the coil writes through the command path.
class ModbusService {
public:
    ModbusService(PointTable& table, CommandGate& gate, const ModuleHealth* health = nullptr,
                  ModbusServer::Limits limits = {});
    ~ModbusService();
    ModbusService(const ModbusService&) = delete;
    ModbusService& operator=(const ModbusService&) = delete;

    // Settings and units as stored; a read that fails keeps what is in use and throws.
    void reload(Database& db);
    // Starts, moves or stops the server as the settings say. A port that cannot be listened on
    // leaves it stopped, says why in problem(), and is tried again at the next apply.
    void apply(const ModbusSettings& settings);
    const ModbusSettings& settings() const { return settings_; }
    const ModbusUnits& units() const { return units_; }
    // Why the server is not listening though it is on; empty otherwise.
    const QString& problem() const { return problem_; }

    // The timer step: a new image when the table changed or a second passed (new modules get
    // their unit, stored in `db` when given), then the writes that wait. Returns the writes done.
    int step(Database* db, std::int64_t nowMs);
    // The image from the table now, without waiting for a change.
    void refreshImage(Database* db);
    // Carries out the writes that wait and answers the clients.
    int carryOutWrites();

    void stop();
    ModbusServer& server() { return server_; }

private:
    std::uint8_t command(const ModbusWrite& w, int io, bool on);
    void auditRefusal(const ModbusWrite& w);

    PointTable& table_;
    CommandGate& gate_;
    const ModuleHealth* health_;
    ModbusSettings settings_;
    ModbusUnits units_;
    QString problem_;
    std::uint64_t seenChanges_ = ~std::uint64_t{0};
    std::int64_t lastImageMs_ = 0;
    ModbusServer server_;
};

} // namespace telvara
