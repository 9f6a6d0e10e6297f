/*
 * Holds, checks, describes and stores the Modbus server's settings. Client networks are parsed
 * from comma-separated text into host-order address and prefix pairs with the host bits cleared.
 * clientsText turns them back into the same canonical text, which is what gets stored, shown and
 * compared. problem() vets the remaining fields, and modbusChanges renders a before/after diff for
 * the audit trail. ModbusSettingsStore keeps one row per field in a key-value table, with load and
 * save sharing the key names that keys() writes.
 */
#include "modbus/ModbusSettings.h"

#include "core/Database.h"

#include <QStringList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <utility>

#include <arpa/inet.h>

namespace telvara {

namespace {

const char* const kTable = "Modbus_Config";

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Prefix 24 gives 0xFFFFFF00. Prefix 0 is handled apart because shifting a 32-bit value by 32 is
// undefined, and it yields the all-zero mask that matches every address. Callers keep prefix
// within 0 to 32.
std::uint32_t maskOf(int prefix) {
    return prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
}

// These are the stored key names and their text forms, and load reads the same names back.
// Booleans are written as "1" or "0", and load takes only "1" as true. The client list goes in
// clientsText form so that it parses again.
std::vector<std::pair<QString, QString>> keys(const ModbusSettings& s) {
    return {
        {QStringLiteral("ativo"), s.enabled ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("porta"), QString::number(s.port)},
        {QStringLiteral("endereco"), s.address},
        {QStringLiteral("clientes"), s.clientsText()},
        {QStringLiteral("escrita"), s.writes ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("max_conexoes"), QString::number(s.maxConnections)},
        {QStringLiteral("float_invertido"),
         s.swappedFloats ? QStringLiteral("1") : QStringLiteral("0")},
    };
}

} // namespace

std::optional<std::uint32_t> parseIPv4(const QString& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.toLatin1().constData(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

bool ClientNetwork::contains(std::uint32_t peer) const {
    const std::uint32_t m = maskOf(prefix);
    return (peer & m) == (address & m);
}

QString ClientNetwork::text() const {
    in_addr in{};
    in.s_addr = htonl(address);
    char buffer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, buffer, sizeof buffer);
    const QString a = QString::fromLatin1(buffer);
    return prefix == 32 ? a : QStringLiteral("%1/%2").arg(a).arg(prefix);
}

std::optional<std::vector<ClientNetwork>> parseClientNetworks(const QString& text,
                                                              QString* problem) {
    std::vector<ClientNetwork> out;
    // SkipEmptyParts and the trim below turn "" or " , " into an empty list, which allows every
    // client.
    for (const QString& raw : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const QString addressText = entry.section(QLatin1Char('/'), 0, 0);
        const QString prefixText = entry.contains(QLatin1Char('/'))
                                       ? entry.section(QLatin1Char('/'), 1)
                                       : QStringLiteral("32");
        bool prefixOk = false;
        const int prefix = prefixText.toInt(&prefixOk);
        const std::optional<std::uint32_t> a = parseIPv4(addressText);
        // toInt accepts a leading plus sign, so "+24" is refused explicitly. The first bad entry
        // ends the whole parse, and no partial list is returned.
        if (!a || !prefixOk || prefix < 0 || prefix > 32 ||
            prefixText.startsWith(QLatin1Char('+'))) {
            if (problem)
                *problem = QStringLiteral("cliente inválido \"%1\": use um endereço IPv4 ou uma "
                                          "rede como 10.0.0.0/24")
                               .arg(entry);
            return std::nullopt;
        }
        out.push_back({*a & maskOf(prefix), prefix});
    }
    return out;
}

QString ModbusSettings::clientsText() const {
    QStringList parts;
    for (const ClientNetwork& n : clients)
        parts << n.text();
    return parts.join(QLatin1Char(','));
}

// The first network that contains the peer admits it, so the order of the list does not change the
// answer.
bool ModbusSettings::allows(std::uint32_t peer) const {
    if (clients.empty())
        return true;
    for (const ClientNetwork& n : clients)
        if (n.contains(peer))
            return true;
    return false;
}

// Checks run in this order and only the first failure is reported. The client list is not checked
// here because it only exists in parsed form.
QString ModbusSettings::problem() const {
    if (port < 1 || port > 65535)
        return QStringLiteral("porta Modbus inválida (use 1 a 65535)");
    if (!parseIPv4(address))
        return QStringLiteral("endereço Modbus inválido \"%1\": use um endereço IPv4, como "
                              "0.0.0.0 (todos) ou 127.0.0.1")
            .arg(address);
    if (maxConnections < 1 || maxConnections > kMaxConnectionsLimit)
        return QStringLiteral("máximo de conexões Modbus inválido (use 1 a %1)")
            .arg(kMaxConnectionsLimit);
    return {};
}

// Each field is compared in its text form, so two client lists differ whenever their canonical
// text does, including a mere change of order. For example, a port going from 1502 to 502 adds
// porta: "1502" -> "502". When nothing changed the result is an empty string.
QString modbusChanges(const ModbusSettings& before, const ModbusSettings& after) {
    QStringList out;
    const auto field = [&](const char* name, const QString& a, const QString& b) {
        if (a != b)
            out << QStringLiteral("%1: \"%2\" -> \"%3\"").arg(QLatin1String(name), a, b);
    };
    field("ativo", onOff(before.enabled), onOff(after.enabled));
    field("porta", QString::number(before.port), QString::number(after.port));
    field("endereço", before.address, after.address);
    field("clientes", before.clientsText(), after.clientsText());
    field("escrita", onOff(before.writes), onOff(after.writes));
    field("max-conexões", QString::number(before.maxConnections),
          QString::number(after.maxConnections));
    field("float-invertido", onOff(before.swappedFloats), onOff(after.swappedFloats));
    return out.join(QStringLiteral("; "));
}

namespace ModbusSettingsStore {

void createTable(Database& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Chave TEXT PRIMARY KEY, Valor TEXT)")
                .arg(QLatin1String(kTable)));
}

// Starts from the defaults and overwrites only the keys it finds. Unknown keys are ignored, and a
// non-numeric porta or max_conexoes keeps its default. No range check is made here; that is left
// to problem().
ModbusSettings load(Database& db) {
    ModbusSettings s;
    if (!db.tableExists(QLatin1String(kTable)))
        return s;
    try {
        SQLite::Statement q(db.handle(), std::string("SELECT Chave, Valor FROM ") + kTable);
        while (q.executeStep()) {
            const QString key = QString::fromUtf8(q.getColumn(0).getText());
            const QString value = QString::fromUtf8(q.getColumn(1).getText());
            bool ok = false;
            if (key == QLatin1String("ativo"))
                s.enabled = value == QLatin1String("1");
            else if (key == QLatin1String("porta")) {
                const int p = value.toInt(&ok);
                if (ok)
                    s.port = p;
            } else if (key == QLatin1String("endereco"))
                s.address = value;
            else if (key == QLatin1String("clientes")) {
                // A list no one could have stored through the tools lets nobody in.
                if (auto parsed = parseClientNetworks(value))
                    s.clients = std::move(*parsed);
                else
                    s.clients = {ClientNetwork{0, 32}};
            } else if (key == QLatin1String("escrita"))
                s.writes = value == QLatin1String("1");
            else if (key == QLatin1String("max_conexoes")) {
                const int n = value.toInt(&ok);
                if (ok)
                    s.maxConnections = n;
            } else if (key == QLatin1String("float_invertido"))
                s.swappedFloats = value == QLatin1String("1");
        }
    } catch (const std::exception& e) {
        throw db.error(e, QLatin1String(kTable));
    }
    return s;
}

// The table is created before the transaction opens. With ownTransaction false, the writes join
// whatever transaction the caller holds.
void save(Database& db, const ModbusSettings& s, bool ownTransaction) {
    createTable(db);
    std::optional<Database::Transaction> tx;
    if (ownTransaction)
        tx.emplace(db);
    try {
        SQLite::Statement q(db.handle(), std::string("INSERT OR REPLACE INTO ") + kTable +
                                             " (Chave, Valor) VALUES (?, ?)");
        // One prepared statement is reused: resetting it after each exec lets it be bound and run
        // again for the next key. Keys absent from keys() are left in the table untouched.
        for (const auto& [key, value] : keys(s)) {
            q.bind(1, key.toStdString());
            q.bind(2, value.toStdString());
            q.exec();
            q.reset();
        }
    } catch (const std::exception& e) {
        throw db.error(e, QLatin1String(kTable));
    }
    // Reached only when every key was written; a throw leaves the transaction uncommitted.
    if (tx)
        tx->commit();
}

} // namespace ModbusSettingsStore

} // namespace telvara
