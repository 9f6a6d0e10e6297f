#pragma once

#include <QString>

#include <cstdint>

namespace telvara {

class Database;

// Where and how the panel publishes to an MQTT broker. An empty host means no broker: nothing is
// published and no connection is tried.
struct MqttSettings {
    QString host;
    int port = 1883;
    QString clientId; // empty: the prefix, so that two panels never share one
    QString user;     // empty: no user name is sent
    QString password; // secret: never shown nor written anywhere but the database
    QString tlsCa;    // CA file; when set the connection uses TLS
    QString tlsCert;  // optional client certificate and its key
    QString tlsKey;
    int keepAlive = 30; // seconds
    QString prefix;     // empty: "telvara/" + the host name
    bool commands = false;

    // The longest client identifier MQTT can carry (many brokers take far fewer).
    static constexpr int kMaxClientIdBytes = 65535;

    bool enabled() const { return !host.isEmpty(); }
    bool tls() const { return !tlsCa.isEmpty(); }
    // The prefix in use, without a trailing '/'.
    QString topicPrefix() const;
    QString effectiveClientId() const;
    bool operator==(const MqttSettings&) const = default;

    // Why the settings cannot be used, in Portuguese; empty when they can.
    QString problem() const;
};

// What changed from `before` to `after`, for the audit trail: "campo: antes -> depois" joined
// by "; ", the password only as changed. Empty when nothing changed.
QString mqttChanges(const MqttSettings& before, const MqttSettings& after);

// "telvara/" followed by the workstation's host name.
QString defaultMqttPrefix();

// The settings live in table Mqtt_Config (Chave, Valor), created when missing; a key that is not
// stored keeps its default.
namespace MqttSettingsStore {
void createTable(Database& db);
MqttSettings load(Database& db);
// The settings stored in the file at `path`, read without creating or changing anything: the
// defaults when the file or the table does not exist yet.
MqttSettings read(const QString& path);
// Replaces every stored key, in a transaction of its own unless the caller has one open.
void save(Database& db, const MqttSettings& s, bool ownTransaction = true);
// The message numbers ("seq") given out are below the stored mark; 0 when none is stored.
std::uint64_t seqMark(Database& db);
void saveSeqMark(Database& db, std::uint64_t mark);
} // namespace MqttSettingsStore

} // namespace telvara
