#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace telvara {

class Database;

// A dotted IPv4 address in host order; nullopt for anything else.
std::optional<std::uint32_t> parseIPv4(const QString& text);

// An IPv4 network a client may connect from: "10.0.0.0/24", or one address ("10.0.0.5").
struct ClientNetwork {
    std::uint32_t address = 0; // host order
    int prefix = 32;
    bool contains(std::uint32_t peer) const;
    QString text() const;
    bool operator==(const ClientNetwork&) const = default;
};

// "10.0.0.0/24,192.168.1.5": nullopt and why, in Portuguese, for a bad entry. Empty text: every
// client.
std::optional<std::vector<ClientNetwork>> parseClientNetworks(const QString& text,
                                                              QString* problem = nullptr);

// The Modbus TCP server's settings. Off until an integrator turns it on.
struct ModbusSettings {
    bool enabled = false;
    int port = 1502;                             // 502 needs privileges
    QString address = QStringLiteral("0.0.0.0"); // where it listens
    std::vector<ClientNetwork> clients;          // empty: any client
    bool writes = false;                         // coils may be written
    int maxConnections = 16;
    bool swappedFloats = false; // low word first, as many clients want

    static constexpr int kMaxConnectionsLimit = 256;

    QString clientsText() const;
    bool allows(std::uint32_t peer) const;
    bool operator==(const ModbusSettings&) const = default;
    // Why the settings cannot be used, in Portuguese; empty when they can.
    QString problem() const;
};

// What changed, for the audit trail: "campo: antes -> depois" joined by "; ".
QString modbusChanges(const ModbusSettings& before, const ModbusSettings& after);

// The settings live in table Modbus_Config (Chave, Valor); a key not stored keeps its default.
namespace ModbusSettingsStore {
void createTable(Database& db);
ModbusSettings load(Database& db);
// Replaces every stored key, in a transaction of its own unless the caller has one open.
void save(Database& db, const ModbusSettings& s, bool ownTransaction = true);
} // namespace ModbusSettingsStore

} // namespace telvara
