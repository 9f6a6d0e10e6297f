#include "records/RecoveryReplay.h"

#include "records/EventLog.h"
#include "records/EventReport.h"
#include "records/TotalizerLog.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QSet>

namespace telvara {

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QSet<QString> storedKeys(Database& db) {
    QSet<QString> keys;
    if (!db.tableExists(QLatin1String(kRecoveredKeysTable)))
        return keys;
    try {
        SQLite::Statement q(db.handle(), std::string("SELECT Chave FROM ") + kRecoveredKeysTable);
        while (q.executeStep())
            keys.insert(QString::fromStdString(q.getColumn(0).getString()));
    } catch (const std::exception& e) {
        throw db.error(e);
    }
    return keys;
}

// In the transaction of the records: their keys.
void storeKeys(Database& db, const QStringList& keys, std::size_t count) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Chave TEXT PRIMARY KEY)")
                .arg(QLatin1String(kRecoveredKeysTable)));
    try {
        SQLite::Statement q(db.handle(), std::string("INSERT OR IGNORE INTO ") +
                                             kRecoveredKeysTable + " (Chave) VALUES (?)");
        for (std::size_t i = 0; i < count && i < static_cast<std::size_t>(keys.size()); ++i) {
            q.bind(1, keys[static_cast<qsizetype>(i)].toStdString());
            q.exec();
            q.reset();
        }
    } catch (const std::exception& e) {
        throw db.error(e);
    }
}

// What is not stored yet of items and their keys, in order.
template <typename Item>
void dropStored(std::deque<Item>& items, QStringList& keys, const QSet<QString>& stored) {
    std::deque<Item> left;
    QStringList leftKeys;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!stored.contains(keys[static_cast<qsizetype>(i)])) {
            left.push_back(std::move(items[i]));
            leftKeys << keys[static_cast<qsizetype>(i)];
        }
    items.swap(left);
    keys.swap(leftKeys);
}

template <typename Item, typename Log>
bool writeSome(Log& log, std::deque<Item>& items, QStringList& keys, RecordRing::Deadline deadline,
               std::size_t& stored) {
    if (items.empty())
        return true;
    const std::size_t n = log.writeRecovered(
        items, deadline, [&](Database& db, std::size_t written) { storeKeys(db, keys, written); });
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
    keys.erase(keys.begin(), keys.begin() + static_cast<qsizetype>(n));
    stored += n;
    return items.empty();
}

} // namespace

void RecoveryReplay::load(const QString& path, const QDateTime& now) {
    path_ = path;
    reading_ = RecoveryFile::read(path);
    pending_ = false;
    stored_ = 0;
    readItems_ = reading_.items.events.size() + reading_.items.totals.size();
    switch (reading_.header) {
    case RecoveryFile::Header::None:
        break;
    case RecoveryFile::Header::Ours:
        pending_ = true;
        break;
    case RecoveryFile::Header::Missing:
    case RecoveryFile::Header::Unknown: {
        const QString what = reading_.header == RecoveryFile::Header::Missing
                                 ? QStringLiteral("não tem o cabeçalho \"telvara-pendentes 1\"")
                                 : QStringLiteral("é de uma versão desconhecida");
        try {
            const QString aside = RecoveryFile::keepAside(path, now);
            message_ = QStringLiteral("O arquivo de registros pendentes \"%1\" %2: nada foi "
                                      "gravado dele, e ele foi guardado em \"%3\".")
                           .arg(shown(path), what, shown(aside));
        } catch (const std::exception& e) {
            message_ = QStringLiteral("O arquivo de registros pendentes \"%1\" %2: nada foi "
                                      "gravado dele. %3")
                           .arg(shown(path), what, QString::fromUtf8(e.what()));
        }
        break;
    }
    }
}

bool RecoveryReplay::step(EventLog& events, TotalizerLog& totals, const QDateTime& now,
                          RecordRing::Deadline deadline) {
    if (!pending_)
        return true;
    if (!reading_.items.events.empty())
        dropStored(reading_.items.events, reading_.eventKeys,
                   storedKeys(events.connection().database()));
    if (!reading_.items.totals.empty())
        dropStored(reading_.items.totals, reading_.totalKeys,
                   storedKeys(totals.connection().database()));
    if (!writeSome(events, reading_.items.events, reading_.eventKeys, deadline, stored_))
        return false;
    if (!reading_.items.totals.empty() && std::chrono::steady_clock::now() >= deadline)
        return false;
    if (!writeSome(totals, reading_.items.totals, reading_.totalKeys, deadline, stored_))
        return false;

    // Everything is stored: the file may go.
    const QString file = shown(path_);
    if (reading_.whole()) {
        if (!RecoveryFile::remove(path_))
            throw ReportFileError(QStringLiteral("Não foi possível apagar o arquivo de registros "
                                                 "pendentes \"%1\", já gravados.")
                                      .arg(file));
        message_ = QStringLiteral("Registros pendentes do arquivo \"%1\": %2 gravados no banco de "
                                  "dados.")
                       .arg(file)
                       .arg(readItems_);
    } else {
        const QString aside = RecoveryFile::keepAside(path_, now);
        message_ = QStringLiteral("Registros pendentes do arquivo \"%1\": %2 gravados no banco de "
                                  "dados; %3 linha(s) que não puderam ser lidas foram guardadas, "
                                  "com o arquivo inteiro, em \"%4\".")
                       .arg(file)
                       .arg(readItems_)
                       .arg(reading_.badLines)
                       .arg(shown(aside));
    }
    pending_ = false;
    // The keys are of no use once the file is gone; kept, they do no harm either.
    try {
        events.connection().database().exec(
            QStringLiteral("DELETE FROM %1").arg(QLatin1String(kRecoveredKeysTable)));
    } catch (const std::exception&) {
    }
    return true;
}

QString RecoveryReplay::takeMessage() {
    QString m;
    m.swap(message_);
    return m;
}

} // namespace telvara
