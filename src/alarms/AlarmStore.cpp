/*
 * Keeps alarm records and alarm options in SQLite through SQLiteCpp. The constructor creates both
 * tables and adds the Busca column to an older table. The engine's changed records are queued by
 * id and written in short transactional steps. Whatever a step does not write stays queued for the
 * next step. trimStep deletes the oldest closed rows beyond a limit. history reads on a separate
 * read-only connection. Options are key/value text rows; each channel's options use a "canal:"
 * key.
 */
#include "alarms/AlarmStore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <iterator>

namespace telvara {

namespace {

// Holds two statements, which one exec runs. Only a new table gets Busca from this; an older one
// gets it from addSearchColumn.
const char* const kCreate = "CREATE TABLE IF NOT EXISTS Alarmes ("
                            "Id INTEGER PRIMARY KEY, Ns TEXT, Ip TEXT, NumeroIO TEXT, Nome TEXT, "
                            "Tipo INTEGER, Limite REAL, Valor_alarme REAL, Valor_agora REAL, "
                            "Inicio TEXT, Retorno TEXT, Reconhecido_em TEXT, "
                            "Reconhecido_por TEXT, Oscilando INTEGER, Busca TEXT);"
                            "CREATE TABLE IF NOT EXISTS Alarmes_Opcoes ("
                            "Chave TEXT PRIMARY KEY, Valor TEXT);";

// The order must match recordFrom's column indices 0 to 13 and writeStep's binds 1 to 14, with
// Busca bound at 15.
const char* const kColumns = "Id, Ns, Ip, NumeroIO, Nome, Tipo, Limite, Valor_alarme, "
                             "Valor_agora, Inicio, Retorno, Reconhecido_em, Reconhecido_por, "
                             "Oscilando";

// Times are kept as ISO text with milliseconds: they sort as text.
QString timeText(const QDateTime& t) {
    // An invalid time gives a null string, which bindText stores as NULL, so the "Retorno IS NULL"
    // and "Reconhecido_em IS NULL" tests see open and unacknowledged alarms.
    return t.isValid() ? t.toString(Qt::ISODateWithMs) : QString();
}

QDateTime timeFrom(const SQLite::Column& c) {
    // A stored NULL comes back as an invalid time, which restores active() and acknowledged() as
    // they were written.
    if (c.isNull())
        return {};
    return QDateTime::fromString(QString::fromStdString(c.getString()), Qt::ISODateWithMs);
}

QString textFrom(const SQLite::Column& c) {
    return QString::fromStdString(c.getString());
}

AlarmRecord recordFrom(SQLite::Statement& q) {
    AlarmRecord a;
    a.id = q.getColumn(0).getInt64();
    a.serial = textFrom(q.getColumn(1));
    a.ip = textFrom(q.getColumn(2));
    a.io = textFrom(q.getColumn(3));
    a.nome = textFrom(q.getColumn(4));
    // Clamping keeps the cast on a defined kind: a stored 7 becomes Comunicacao and -1 becomes
    // Alto.
    a.kind = static_cast<AlarmKind>(std::clamp(q.getColumn(5).getInt(), 0, 2));
    a.limit = q.getColumn(6).getDouble();
    a.valueRaised = q.getColumn(7).getDouble();
    a.valueNow = q.getColumn(8).getDouble();
    a.raisedAt = timeFrom(q.getColumn(9));
    a.returnedAt = timeFrom(q.getColumn(10));
    a.ackAt = timeFrom(q.getColumn(11));
    a.ackBy = textFrom(q.getColumn(12));
    // 1: oscillating now; 2: oscillated, then let go.
    const int oscilando = q.getColumn(13).getInt();
    a.chattering = oscilando == 1;
    // This reverses the encoding in writeStep: 1 sets both flags, 2 sets only oscillated, and 0
    // sets neither.
    a.oscillated = oscilando != 0;
    return a;
}

void bindText(SQLite::Statement& q, int i, const QString& s) {
    // A null QString binds SQL NULL, while an empty but non-null string binds empty text.
    if (s.isNull())
        q.bind(i);
    else
        q.bind(i, s.toStdString());
}

// What the history's name filter looks in: the point's name (or "comunicação") and the module's
// serial number, folded.
QString searchText(const AlarmRecord& a) {
    // It is folded the same way as the filter text in history, so instr compares like with like.
    return foldForSearch(alarmPointName(a) + QLatin1Char(' ') + a.serial);
}

QString channelKey(const QString& serial, const QString& io) {
    // For example, serial "123" and io "7" give "canal:123:7". channelOptions reads a key back
    // only when it splits on ':' into exactly three parts.
    return QStringLiteral("canal:%1:%2").arg(serial, io);
}

} // namespace

QString foldForSearch(const QString& text) {
    // Compatibility decomposition splits an accented letter into its base letter plus combining
    // marks. Dropping the non-spacing marks and case-folding turns "Ção" into "cao".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    return out.toCaseFolded();
}

AlarmStore::AlarmStore(const QString& databasePath)
    : path_(databasePath)
    , db_(std::make_unique<Database>(databasePath)) {
    try {
        db_->handle().exec(kCreate);
        // This runs inside the try, so an upgrade failure is also reported with the table name.
        addSearchColumn();
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmTable);
    }
}

// A table made before the name filter folded its text gains the column, filled from its rows.
void AlarmStore::addSearchColumn() {
    bool has = false;
    {
        SQLite::Statement q(db_->handle(), "PRAGMA table_info(Alarmes)");
        while (q.executeStep())
            has = has || q.getColumn(1).getString() == "Busca";
    }
    if (has)
        return;
    // The ALTER and the fill commit together. The rows are gathered first, so the SELECT statement
    // is finished before the updates run.
    Database::Transaction tx(*db_);
    db_->handle().exec("ALTER TABLE Alarmes ADD COLUMN Busca TEXT");
    std::vector<std::pair<qint64, QString>> rows;
    {
        SQLite::Statement q(db_->handle(), "SELECT Id, Nome, Tipo, Ns FROM Alarmes");
        while (q.executeStep()) {
            AlarmRecord a;
            a.nome = textFrom(q.getColumn(1));
            a.kind = static_cast<AlarmKind>(std::clamp(q.getColumn(2).getInt(), 0, 2));
            a.serial = textFrom(q.getColumn(3));
            rows.emplace_back(q.getColumn(0).getInt64(), searchText(a));
        }
    }
    SQLite::Statement u(db_->handle(), "UPDATE Alarmes SET Busca = ? WHERE Id = ?");
    for (const auto& [id, busca] : rows) {
        // The statement is reset before each row is bound again.
        u.reset();
        u.bind(1, busca.toStdString());
        u.bind(2, static_cast<int64_t>(id));
        u.exec();
    }
    tx.commit();
}

AlarmStore::~AlarmStore() = default;

std::vector<AlarmRecord> AlarmStore::loadListed() {
    std::vector<AlarmRecord> out;
    try {
        // The condition mirrors AlarmRecord::listed, which means active or not acknowledged, in
        // ascending id order.
        SQLite::Statement q(db_->handle(),
                            std::string("SELECT ") + kColumns +
                                " FROM Alarmes WHERE Retorno IS NULL OR Reconhecido_em IS NULL "
                                "ORDER BY Id");
        while (q.executeStep())
            out.push_back(recordFrom(q));
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmTable);
    }
    return out;
}

qint64 AlarmStore::lastId() {
    try {
        // IFNULL makes an empty table report 0 instead of NULL.
        SQLite::Statement q(db_->handle(), "SELECT IFNULL(MAX(Id), 0) FROM Alarmes");
        q.executeStep();
        return q.getColumn(0).getInt64();
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmTable);
    }
}

void AlarmStore::queue(const std::vector<AlarmRecord>& records) {
    for (const AlarmRecord& a : records)
        queued_[a.id] = a;
}

std::size_t AlarmStore::writeStep(std::chrono::milliseconds step) {
    // An empty queue returns before any transaction opens.
    if (queued_.empty())
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + step;
    std::size_t written = 0;
    try {
        Database::Transaction tx(*db_);
        // Id is the primary key, so a record already stored has its row replaced.
        SQLite::Statement q(db_->handle(), std::string("INSERT OR REPLACE INTO Alarmes (") +
                                               kColumns +
                                               ", Busca) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        for (auto it = queued_.begin(); it != queued_.end(); ++it) {
            const AlarmRecord& a = it->second;
            q.reset();
            q.bind(1, static_cast<int64_t>(a.id));
            bindText(q, 2, a.serial);
            bindText(q, 3, a.ip);
            bindText(q, 4, a.io);
            bindText(q, 5, alarmPointName(a));
            q.bind(6, static_cast<int>(a.kind));
            q.bind(7, a.limit);
            q.bind(8, a.valueRaised);
            q.bind(9, a.valueNow);
            bindText(q, 10, timeText(a.raisedAt));
            bindText(q, 11, timeText(a.returnedAt));
            bindText(q, 12, timeText(a.ackAt));
            // The acknowledging user is stored only alongside an acknowledgement time.
            bindText(q, 13, a.ackAt.isValid() ? a.ackBy : QString());
            q.bind(14, a.chattering ? 1 : a.oscillated ? 2 : 0);
            bindText(q, 15, searchText(a));
            q.exec();
            ++written;
            // The deadline is checked after each row, so a step always writes at least one row,
            // even with a zero step.
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        tx.commit();
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmTable);
    }
    // Because the loop follows map order, the first `written` entries are exactly those stored.
    // Nothing is erased when an exception leaves the loop, and the uncommitted transaction rolls
    // back, so those records stay queued.
    queued_.erase(queued_.begin(),
                  std::next(queued_.begin(), static_cast<std::ptrdiff_t>(written)));
    return written;
}

int AlarmStore::trimStep(int limit, int batch) {
    try {
        SQLite::Statement count(db_->handle(), "SELECT COUNT(*) FROM Alarmes");
        count.executeStep();
        // For example, 20150 rows against a limit of 20000 gives 150 over. min(150, 200) removes
        // 150 rows, but only closed ones (returned and acknowledged), oldest id first. Listed
        // alarms therefore stay even above the limit.
        const int over = count.getColumn(0).getInt() - limit;
        if (over <= 0)
            return 0;
        SQLite::Statement del(db_->handle(),
                              "DELETE FROM Alarmes WHERE Id IN (SELECT Id FROM Alarmes WHERE "
                              "Retorno IS NOT NULL AND Reconhecido_em IS NOT NULL "
                              "ORDER BY Id LIMIT ?)");
        del.bind(1, std::min(over, batch));
        return del.exec();
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmTable);
    }
}

bool AlarmStore::soundRepeat() {
    try {
        SQLite::Statement q(db_->handle(),
                            "SELECT Valor FROM Alarmes_Opcoes WHERE Chave = 'som_repetido'");
        // A missing row reads as off, and only the exact text "1" reads as on.
        return q.executeStep() && q.getColumn(0).getString() == "1";
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmOptionsTable);
    }
}

void AlarmStore::setSoundRepeat(bool on) {
    setOption(QStringLiteral("som_repetido"), on ? QStringLiteral("1") : QStringLiteral("0"));
}

bool AlarmStore::returnEvents() {
    try {
        SQLite::Statement q(db_->handle(),
                            "SELECT Valor FROM Alarmes_Opcoes WHERE Chave = 'eventos_normalizado'");
        // Same rule: off when absent, on only for "1".
        return q.executeStep() && q.getColumn(0).getString() == "1";
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmOptionsTable);
    }
}

void AlarmStore::setReturnEvents(bool on) {
    setOption(QStringLiteral("eventos_normalizado"),
              on ? QStringLiteral("1") : QStringLiteral("0"));
}

std::map<std::pair<QString, QString>, ChannelOptions> AlarmStore::channelOptions() {
    std::map<std::pair<QString, QString>, ChannelOptions> out;
    try {
        SQLite::Statement q(db_->handle(),
                            "SELECT Chave, Valor FROM Alarmes_Opcoes WHERE Chave LIKE 'canal:%'");
        while (q.executeStep()) {
            const QStringList key = textFrom(q.getColumn(0)).split(QLatin1Char(':'));
            const QStringList value = textFrom(q.getColumn(1)).split(QLatin1Char(';'));
            // A key must be "canal:serial:io" and a value must be "deadband;delay"; anything else
            // is skipped. Unparseable numbers read as 0.
            if (key.size() != 3 || value.size() != 2)
                continue;
            out[{key[1], key[2]}] = ChannelOptions{value[0].toDouble(), value[1].toInt()};
        }
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmOptionsTable);
    }
    return out;
}

void AlarmStore::setChannelOptions(const QString& serial, const QString& io,
                                   ChannelOptions options) {
    // For example, deadband 0.5 and an on-delay of 10 are stored as "0.5;10".
    setOption(channelKey(serial, io),
              QStringLiteral("%1;%2").arg(options.deadband).arg(options.onDelaySecs));
}

void AlarmStore::setOption(const QString& key, const QString& value) {
    try {
        // Chave is the primary key, so setting an option again overwrites it.
        SQLite::Statement q(db_->handle(),
                            "INSERT OR REPLACE INTO Alarmes_Opcoes (Chave, Valor) VALUES (?, ?)");
        q.bind(1, key.toStdString());
        q.bind(2, value.toStdString());
        q.exec();
    } catch (const std::exception& e) {
        throw db_->error(e, kAlarmOptionsTable);
    }
}

std::vector<AlarmRecord> AlarmStore::history(const QString& databasePath,
                                             const AlarmFilter& filter) {
    std::vector<AlarmRecord> out;
    try {
        // This connection is separate from db_ and opens read-only with a 1000 ms busy timeout.
        SQLite::Database db(databasePath.toStdString(), SQLite::OPEN_READONLY, 1000);
        // "WHERE 1" lets each filter add its own " AND" clause.
        std::string sql = std::string("SELECT ") + kColumns + " FROM Alarmes WHERE 1";
        if (filter.from.isValid())
            sql += " AND Inicio >= :from";
        if (filter.to.isValid())
            sql += " AND Inicio < :to";
        if (!filter.name.isEmpty())
            sql += " AND instr(Busca, :name) > 0";
        sql += " ORDER BY Id DESC LIMIT " + std::to_string(kAlarmHistoryLimit);
        SQLite::Statement q(db, sql);
        if (filter.from.isValid())
            q.bind(":from", timeText(filter.from.startOfDay()).toStdString());
        if (filter.to.isValid())
            q.bind(":to", timeText(filter.to.addDays(1).startOfDay()).toStdString());
        if (!filter.name.isEmpty())
            q.bind(":name", foldForSearch(filter.name).toStdString());
        while (q.executeStep())
            out.push_back(recordFrom(q));
    } catch (const std::exception&) {
        // Every failure here, including opening the file, becomes one DatabaseError naming the
        // path.
        throw DatabaseError(QStringLiteral("Não foi possível ler o histórico de alarmes em \"%1\".")
                                .arg(databasePath));
    }
    return out;
}

} // namespace telvara
