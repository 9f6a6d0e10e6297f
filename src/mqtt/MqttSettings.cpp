/*
 * Stores MqttSettings as key/value rows of one table, reads them back through the Database wrapper
 * or straight from a database file, checks them before use and describes what changed for the
 * audit trail. keys() and fromTable() are the two mappings between struct fields and stored key
 * names, so a field added to one must be added to the other and to mqttChanges. The same table
 * also holds a "seq" row, written by saveSeqMark and read by seqMark, which fromTable passes over
 * because it matches no field. topicPrefix and effectiveClientId derive the values used in place
 * of empty fields, and problem() checks the derived prefix, not the raw one.
 */
#include "mqtt/MqttSettings.h"

#include "core/Database.h"
#include "core/HostName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <utility>
#include <vector>

namespace telvara {

namespace {

// Concatenated into each statement's text rather than bound, since SQLite cannot bind a table name
// as a parameter.
const char* const kTable = "Mqtt_Config";

// Every trailing slash goes, not just one: "a/b//" becomes "a/b", and "///" becomes empty, which
// topicPrefix then replaces with the default.
QString trimmedPrefix(QString p) {
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

// Each key with its text in the table.
std::vector<std::pair<QString, QString>> keys(const MqttSettings& s) {
    // The key names must match those tested in fromTable; port and keep-alive are stored as
    // decimal text and commands as "1" or "0".
    return {
        {QStringLiteral("host"), s.host},
        {QStringLiteral("porta"), QString::number(s.port)},
        {QStringLiteral("cliente"), s.clientId},
        {QStringLiteral("usuario"), s.user},
        {QStringLiteral("senha"), s.password},
        {QStringLiteral("tls_ca"), s.tlsCa},
        {QStringLiteral("tls_cert"), s.tlsCert},
        {QStringLiteral("tls_chave"), s.tlsKey},
        {QStringLiteral("keepalive"), QString::number(s.keepAlive)},
        {QStringLiteral("prefixo"), s.prefix},
        {QStringLiteral("comandos"), s.commands ? QStringLiteral("1") : QStringLiteral("0")},
    };
}

// Starts from the defaults and overwrites only the fields whose key is found, so a missing key
// keeps its default and an unknown key, such as "seq", is ignored.
MqttSettings fromTable(SQLite::Database& db) {
    MqttSettings s;
    SQLite::Statement q(db, std::string("SELECT Chave, Valor FROM ") + kTable);
    while (q.executeStep()) {
        // In SQLiteCpp a NULL column reads as empty text here.
        const QString key = QString::fromUtf8(q.getColumn(0).getText());
        const QString value = QString::fromUtf8(q.getColumn(1).getText());
        // A stored port or keep-alive that is not a number converts to 0 through toInt, which
        // problem() then reports as out of range.
        if (key == QLatin1String("host"))
            s.host = value;
        else if (key == QLatin1String("porta"))
            s.port = value.toInt();
        else if (key == QLatin1String("cliente"))
            s.clientId = value;
        else if (key == QLatin1String("usuario"))
            s.user = value;
        else if (key == QLatin1String("senha"))
            s.password = value;
        else if (key == QLatin1String("tls_ca"))
            s.tlsCa = value;
        else if (key == QLatin1String("tls_cert"))
            s.tlsCert = value;
        else if (key == QLatin1String("tls_chave"))
            s.tlsKey = value;
        else if (key == QLatin1String("keepalive"))
            s.keepAlive = value.toInt();
        else if (key == QLatin1String("prefixo"))
            s.prefix = value;
        else if (key == QLatin1String("comandos"))
            s.commands = value == QLatin1String("1");
    }
    return s;
}

} // namespace

// Example: host name "sala1" gives "telvara/sala1"; an empty host name gives "telvara/painel".
QString defaultMqttPrefix() {
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("painel");
    return QStringLiteral("telvara/") + host;
}

// Example: prefix "planta/" gives "planta"; prefix "/" trims to empty and so gives
// defaultMqttPrefix().
QString MqttSettings::topicPrefix() const {
    const QString p = trimmedPrefix(prefix);
    return p.isEmpty() ? defaultMqttPrefix() : p;
}

QString MqttSettings::effectiveClientId() const {
    return clientId.isEmpty() ? topicPrefix() : clientId;
}

// Checks run in a fixed order and the first failure is returned, so a bad host hides every later
// problem.
QString MqttSettings::problem() const {
    if (const QString p = hostProblem(host); !p.isEmpty())
        return p;
    // Counted in UTF-8 bytes because MQTT carries strings as UTF-8 with a two-byte length; "ç"
    // counts as 2.
    if (const qsizetype bytes = clientId.toUtf8().size(); bytes > kMaxClientIdBytes)
        return QStringLiteral("identificador do cliente longo demais: %1 bytes em UTF-8, e o MQTT "
                              "aceita no máximo %2")
            .arg(bytes)
            .arg(kMaxClientIdBytes);
    if (port < 1 || port > 65535)
        return QStringLiteral("porta do servidor MQTT inválida (use 1 a 65535)");
    if (keepAlive < 5 || keepAlive > 65535)
        return QStringLiteral("keep-alive inválido (use 5 a 65535 segundos)");
    // The derived prefix is checked, so an empty field checks the default built from the host
    // name. '#' and '+' are MQTT wildcards and cannot appear in a topic that is published to.
    const QString p = topicPrefix();
    if (p.contains(QLatin1Char('#')) || p.contains(QLatin1Char('+')) ||
        p.startsWith(QLatin1Char('/')))
        return QStringLiteral("prefixo inválido: não pode ter '#', '+' nem começar com '/'");
    // Applies only with TLS on. Comparing the two emptiness flags is an exclusive or: CA set,
    // certificate set, key empty gives false != true, so it is refused; both empty or both set
    // passes.
    if (!tlsCa.isEmpty() && tlsCert.isEmpty() != tlsKey.isEmpty())
        return QStringLiteral("o certificado do cliente precisa da sua chave, e a chave do "
                              "certificado");
    return {};
}

namespace MqttSettingsStore {

// IF NOT EXISTS makes this safe to repeat; save and saveSeqMark call it before every write.
void createTable(Database& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Chave TEXT PRIMARY KEY, Valor TEXT)")
                .arg(QLatin1String(kTable)));
}

// A missing table gives the defaults without creating it; errors inside the read are rethrown
// through db.error naming the table.
MqttSettings load(Database& db) {
    if (!db.tableExists(QLatin1String(kTable)))
        return {};
    try {
        return fromTable(db.handle());
    } catch (const std::exception& e) {
        throw db.error(e, QStringLiteral("Mqtt_Config"));
    }
}

// The existence check comes first, so a missing file yields defaults and no file is created; the
// busy timeout lets the read wait for another connection's lock.
MqttSettings read(const QString& path) {
    if (!QFileInfo::exists(path))
        return {};
    try {
        // Read-write though it only reads: a read-only connection would leave the -wal and -shm
        // files behind, owned by whoever ran it; this one removes them when it closes last.
        SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(kOpenBusyTimeoutMs);
        if (!db.tableExists(kTable))
            return {};
        return fromTable(db);
    } catch (const SQLite::Exception& e) {
        // SQLite's own words are English: the reader gets its code.
        throw DatabaseError(QStringLiteral("Não foi possível ler a configuração MQTT do banco de "
                                           "dados \"%1\" (código SQLite %2).")
                                .arg(QDir::toNativeSeparators(path))
                                .arg(e.getExtendedErrorCode()));
    }
}

// The table is created before the transaction opens. INSERT OR REPLACE on the primary key
// overwrites each of the eleven keys and leaves the "seq" row untouched. With ownTransaction false
// the writes join the caller's transaction and committing is left to the caller.
void save(Database& db, const MqttSettings& s, bool ownTransaction) {
    createTable(db);
    std::optional<Database::Transaction> tx;
    if (ownTransaction)
        tx.emplace(db);
    try {
        SQLite::Statement q(db.handle(), std::string("INSERT OR REPLACE INTO ") + kTable +
                                             " (Chave, Valor) VALUES (?, ?)");
        for (const auto& [key, value] : keys(s)) {
            q.bind(1, key.toStdString());
            q.bind(2, value.toStdString());
            q.exec();
            // Resetting lets the same prepared statement be bound and run again for the next key.
            q.reset();
        }
    } catch (const std::exception& e) {
        throw db.error(e, QStringLiteral("Mqtt_Config"));
    }
    if (tx)
        tx->commit();
}

// No table, no "seq" row or text that is not a number all give 0.
std::uint64_t seqMark(Database& db) {
    if (!db.tableExists(QLatin1String(kTable)))
        return 0;
    try {
        SQLite::Statement q(db.handle(),
                            std::string("SELECT Valor FROM ") + kTable + " WHERE Chave = 'seq'");
        return q.executeStep() ? QString::fromUtf8(q.getColumn(0).getText()).toULongLong() : 0;
    } catch (const std::exception& e) {
        throw db.error(e, QStringLiteral("Mqtt_Config"));
    }
}

// A single statement, so it runs without a transaction of its own.
void saveSeqMark(Database& db, std::uint64_t mark) {
    createTable(db);
    try {
        SQLite::Statement q(db.handle(), std::string("INSERT OR REPLACE INTO ") + kTable +
                                             " (Chave, Valor) VALUES ('seq', ?)");
        q.bind(1, QString::number(mark).toStdString());
        q.exec();
    } catch (const std::exception& e) {
        throw db.error(e, QStringLiteral("Mqtt_Config"));
    }
}

} // namespace MqttSettingsStore

// Compares field by field in a fixed order; the labels are not the stored key names ("client-id",
// not "cliente"). Example: port 1883 to 8883 and commands off to on give "porta: "1883" -> "8883";
// comandos: "off" -> "on"".
QString mqttChanges(const MqttSettings& before, const MqttSettings& after) {
    QStringList out;
    const auto field = [&](const char* name, const QString& a, const QString& b) {
        if (a != b)
            out << QStringLiteral("%1: \"%2\" -> \"%3\"").arg(QLatin1String(name), a, b);
    };
    const auto yesNo = [](bool on) {
        return on ? QStringLiteral("on") : QStringLiteral("off");
    };
    field("host", before.host, after.host);
    field("porta", QString::number(before.port), QString::number(after.port));
    field("client-id", before.clientId, after.clientId);
    field("usuário", before.user, after.user);
    // Only the fact of a change is recorded, never either password.
    if (before.password != after.password)
        out << QStringLiteral("senha alterada");
    field("tls-ca", before.tlsCa, after.tlsCa);
    field("tls-cert", before.tlsCert, after.tlsCert);
    field("tls-key", before.tlsKey, after.tlsKey);
    field("keepalive", QString::number(before.keepAlive), QString::number(after.keepAlive));
    field("prefixo", before.prefix, after.prefix);
    field("comandos", yesNo(before.commands), yesNo(after.commands));
    return out.join(QStringLiteral("; "));
}

} // namespace telvara
