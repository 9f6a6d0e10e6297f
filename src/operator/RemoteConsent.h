#pragma once

#include <QString>

#include <optional>
#include <set>
#include <utility>

namespace telvara {

class Database;

inline const QString kRemoteConsentTable = QStringLiteral("ComandoRemoto");

// "comando remoto permitido": the points an operator allowed to take remote commands (MQTT,
// Modbus) without a command password, kept in a table of their own by serial number and I/O
// number as the point table writes them.
namespace RemoteConsent {

// "640", "0000640" and " 0000640" name one module; "06" and "6" one point.
std::optional<std::pair<QString, QString>> pointKey(const QString& serial, const QString& io);

// Every point allowed; none while the table is missing. Throws DatabaseError.
std::set<std::pair<QString, QString>> load(Database& db);
// Creates the table when missing. Throws DatabaseError.
void set(Database& db, const QString& serial, const QString& io, bool allowed);

} // namespace RemoteConsent

} // namespace telvara
