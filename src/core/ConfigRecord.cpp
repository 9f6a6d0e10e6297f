/*
 * Reads and writes the configuration record of Bd_Valores through a table cursor, and every access
 * first rewinds the cursor and checks that a record exists. createIfMissing inserts the defaults
 * of ConfigValues. read and every setter throw when there is no record. Each setter goes through
 * update, which edits, applies its fields and posts, and cancels on any exception. storeCounter
 * instead writes one column by SQL on a Database connection, without going through the cursor.
 */
#include "core/ConfigRecord.h"

#include "core/Database.h"
#include "core/DatabaseError.h"
#include "core/DatabaseSchema.h"
#include "core/TableCursor.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <limits>

namespace telvara {

namespace {

// The value is read as 64 bits and refused outside int's range instead of being truncated to 32
// bits.
int int32Column(const TableCursor& t, const char* column) {
    const qint64 v = t.integer(QLatin1String(column));
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw DatabaseError(QStringLiteral("O valor %1 da coluna \"%2\" está fora do intervalo.")
                                .arg(v)
                                .arg(QLatin1String(column)));
    return static_cast<int>(v);
}

} // namespace

quint16 ConfigValues::portNumber() const {
    bool ok = false;
    // After trimming, Porta must be a decimal number from 1 to 65535. " 8080 " gives 8080, while
    // "0", "70000" or "80a" throw.
    const uint port = Porta.trimmed().toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535)
        throw DatabaseError(
            QStringLiteral("O valor \"%1\" de Porta não é um número de porta válido.").arg(Porta));
    return static_cast<quint16>(port);
}

ConfigRecord::ConfigRecord(TableCursor& bdValores)
    : table_(bdValores) {}

bool ConfigRecord::exists() {
    // Each check rewinds the cursor, so read and the setters start from the same position whatever
    // was done with the cursor before.
    table_.rewind();
    return table_.recordCount() > 0;
}

bool ConfigRecord::createIfMissing() {
    if (exists())
        return false;
    // The defaults come from ConfigValues' member initialisers. The return value says whether a
    // record was inserted.
    const ConfigValues v;
    table_.insert();
    table_.setText(QStringLiteral("Porta"), v.Porta);
    table_.setText(QStringLiteral("IPSuperv"), v.IPSuperv);
    table_.setText(QStringLiteral("Senha_software"), v.Senha_software);
    table_.setBoolean(QStringLiteral("Abrir_painel"), v.Abrir_painel);
    table_.setInteger(QStringLiteral("Ultimo_indice_registrado"), v.Ultimo_indice_registrado);
    table_.setInteger(QStringLiteral("Num_Totalizacoes"), v.Num_Totalizacoes);
    table_.post();
    return true;
}

ConfigValues ConfigRecord::read() {
    if (!exists())
        throw DatabaseError(
            QStringLiteral("A tabela \"Bd_Valores\" não tem o registro de configuração."));
    ConfigValues v;
    v.Porta = table_.text(QStringLiteral("Porta"));
    v.IPSuperv = table_.text(QStringLiteral("IPSuperv"));
    v.Senha_software = table_.text(QStringLiteral("Senha_software"));
    v.Abrir_painel = table_.boolean(QStringLiteral("Abrir_painel"));
    v.Ultimo_indice_registrado = int32Column(table_, "Ultimo_indice_registrado");
    v.Num_Totalizacoes = int32Column(table_, "Num_Totalizacoes");
    return v;
}

template <typename F> void ConfigRecord::update(F&& set) {
    if (!exists())
        throw DatabaseError(
            QStringLiteral("A tabela \"Bd_Valores\" não tem o registro de configuração."));
    table_.edit();
    // A throwing setter leaves the edit cancelled rather than pending, and the exception goes on
    // to the caller. post runs only when every field was set.
    try {
        set();
    } catch (...) {
        table_.cancel();
        throw;
    }
    table_.post();
}

void ConfigRecord::setPortaAndIPSuperv(const QString& porta, const QString& ipSuperv) {
    update([&] {
        table_.setText(QStringLiteral("Porta"), porta);
        table_.setText(QStringLiteral("IPSuperv"), ipSuperv);
    });
}

void ConfigRecord::setAbrir_painel(bool open) {
    update([&] { table_.setBoolean(QStringLiteral("Abrir_painel"), open); });
}

void ConfigRecord::setUltimo_indice_registrado(int next) {
    update([&] { table_.setInteger(QStringLiteral("Ultimo_indice_registrado"), next); });
}

void ConfigRecord::setCounters(int Num_evento, int Num_eventoT) {
    update([&] {
        table_.setInteger(QStringLiteral("Ultimo_indice_registrado"), Num_evento);
        table_.setInteger(QStringLiteral("Num_Totalizacoes"), Num_eventoT);
    });
}

void ConfigRecord::setUltimo_indiceAndAbrir_painel(int Num_evento, bool open) {
    update([&] {
        table_.setInteger(QStringLiteral("Ultimo_indice_registrado"), Num_evento);
        table_.setBoolean(QStringLiteral("Abrir_painel"), open);
    });
}

void ConfigRecord::setSenha_software(const QString& senha) {
    update([&] { table_.setText(QStringLiteral("Senha_software"), senha); });
}

// Updates the record with the smallest rowid, with both the table name and the column name quoted
// as identifiers. On an empty table the subquery yields NULL, so the UPDATE changes nothing and
// nothing is thrown.
void ConfigRecord::storeCounter(Database& db, const QString& column, int value) {
    const QString t = quoteIdentifier(QLatin1String(table::Bd_Valores));
    try {
        SQLite::Statement s(db.handle(), QStringLiteral("UPDATE %1 SET %2 = ? WHERE _rowid_ = "
                                                        "(SELECT min(_rowid_) FROM %1)")
                                             .arg(t, quoteIdentifier(column))
                                             .toStdString());
        s.bind(1, value);
        s.exec();
    } catch (const std::exception& e) {
        throw db.error(e, QStringLiteral("tabela \"Bd_Valores\", coluna \"%1\"").arg(column));
    }
}

} // namespace telvara
