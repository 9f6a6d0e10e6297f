/*
 * Holds one database connection and the table cursor on it. open builds both and reads the table
 * before it replaces any previous pair, so a failure throws and keeps the old pair.
 */
#include "core/TableConnection.h"

namespace telvara {

void TableConnection::open(const QString& databasePath, const QString& table,
                           int openBusyTimeoutMs) {
    auto db = std::make_unique<Database>(databasePath, openBusyTimeoutMs);
    auto cursor = std::make_unique<TableCursor>(*db, table);
    cursor->refresh();
    // The old cursor refers to the old database, so it is dropped before that database is
    // replaced.
    table_.reset();
    db_ = std::move(db);
    table_ = std::move(cursor);
}

void TableConnection::requireOpen() const {
    if (!isOpen())
        throw DatabaseError(QStringLiteral("O banco de dados não foi aberto."));
}

Database& TableConnection::database() {
    requireOpen();
    return *db_;
}

TableCursor& TableConnection::table() {
    requireOpen();
    return *table_;
}

} // namespace telvara
