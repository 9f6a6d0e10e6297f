/*
 * Keeps per-point remote command consent in the ComandoRemoto table, keyed by serial number and
 * I/O number. pointKey normalises both texts, load reads the set of allowed points and set writes
 * one point's flag. SQLite errors from load and set come back out as the database's own error
 * naming the table.
 */
#include "operator/RemoteConsent.h"

#include "core/Database.h"

#include <QRegularExpression>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace telvara::RemoteConsent {

std::optional<std::pair<QString, QString>> pointKey(const QString& serial, const QString& io) {
    static const QRegularExpression kSerial(QStringLiteral("^[0-9]{1,7}$"));
    static const QRegularExpression kIo(QStringLiteral("^[0-9]{1,4}$"));
    const QString s = serial.trimmed();
    const QString n = io.trimmed();
    if (!kSerial.match(s).hasMatch() || !kIo.match(n).hasMatch())
        return std::nullopt;
    // " 640" and "06" give ("0000640", "6"); text other than 1 to 7 and 1 to 4 digits gives
    // nullopt.
    return std::pair{s.rightJustified(7, QLatin1Char('0')), QString::number(n.toInt())};
}

std::set<std::pair<QString, QString>> load(Database& db) {
    std::set<std::pair<QString, QString>> out;
    // A missing table means no point was ever allowed, so the result is an empty set rather than
    // an error.
    if (!db.tableExists(kRemoteConsentTable))
        return out;
    try {
        SQLite::Statement q(db.handle(),
                            "SELECT Ns, NumeroIO FROM ComandoRemoto WHERE Permitido = 1");
        while (q.executeStep())
            out.emplace(QString::fromStdString(q.getColumn(0).getString()),
                        QString::fromStdString(q.getColumn(1).getString()));
    } catch (const std::exception& e) {
        throw db.error(e, kRemoteConsentTable);
    }
    return out;
}

void set(Database& db, const QString& serial, const QString& io, bool allowed) {
    try {
        db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ComandoRemoto (Ns TEXT NOT NULL, "
                               "NumeroIO TEXT NOT NULL, Permitido INTEGER NOT NULL, "
                               "PRIMARY KEY (Ns, NumeroIO))"));
        // The primary key (Ns, NumeroIO) makes a second call for the same point replace its row;
        // the texts are stored as passed, without pointKey.
        SQLite::Statement q(db.handle(), "INSERT OR REPLACE INTO ComandoRemoto (Ns, NumeroIO, "
                                         "Permitido) VALUES (?, ?, ?)");
        q.bind(1, serial.toStdString());
        q.bind(2, io.toStdString());
        q.bind(3, allowed ? 1 : 0);
        q.exec();
    } catch (const std::exception& e) {
        throw db.error(e, kRemoteConsentTable);
    }
}

} // namespace telvara::RemoteConsent
