#include "core/Database.h"

#include "core/DatabaseSchema.h"
#include "core/PrivateFile.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <atomic>
#include <chrono>

#include <vector>

namespace telvara {

QString quoteIdentifier(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

Database::Database(const QString& path, int openBusyTimeoutMs)
    : path_(path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw DatabaseError(
            QStringLiteral("Não foi possível criar a pasta \"%1\" do banco de dados.")
                .arg(QDir::toNativeSeparators(info.absolutePath())));
    // Every write needs the folder too, for its journal.
    if (QTemporaryFile probe(info.absolutePath() + QStringLiteral("/.gravacao-XXXXXX"));
        !probe.open())
        throw DatabaseError(
            QStringLiteral("A pasta de dados \"%1\" não permite gravação: os eventos "
                           "não podem ser registrados.")
                .arg(QDir::toNativeSeparators(info.absolutePath())));
    // SQLite would create it readable by everyone; its journals take the file's permissions.
    if (!createOwnerOnlyFile(path))
        throw DatabaseError(QStringLiteral("Não foi possível criar o banco de dados \"%1\".")
                                .arg(QDir::toNativeSeparators(path)));
    try {
        db_ = std::make_unique<SQLite::Database>(
            path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, openBusyTimeoutMs);
    } catch (const std::exception& e) {
        throw error(e);
    }
    check();
    checkOurs();
    checkWritable();
    configure();
    createMissingTables();
    setBusyTimeout(kBusyTimeoutMs);
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

bool Database::stillAtPath() const {
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0)
        return false;
    return st.st_dev == device_ && st.st_ino == inode_;
}

namespace {

long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Until when a short wait is not worth trying again (steady clock, ms): any connection's.
std::atomic<long long> gBusyQuietUntilMs{0};

} // namespace

void Database::setBusyTimeout(int ms) {
    busyMs_ = ms;
    if (sqlite3_busy_handler(db_->getHandle(), &Database::onBusy, this) != SQLITE_OK)
        throw DatabaseError(QStringLiteral("Não foi possível abrir o banco de dados \"%1\".")
                                .arg(QDir::toNativeSeparators(path_)));
}

// SQLite asks before each retry of a locked file; 0 gives up with SQLITE_BUSY.
int Database::onBusy(void* self, int count) {
    auto& db = *static_cast<Database*>(self);
    const long long now = steadyMs();
    const bool shortWait = db.busyMs_ <= kBusyTimeoutMs;
    if (count == 0) {
        if (shortWait && now < gBusyQuietUntilMs.load())
            return 0;
        db.busySinceMs_ = now;
    }
    if (now - db.busySinceMs_ >= db.busyMs_) {
        if (shortWait)
            gBusyQuietUntilMs.store(now + kBusyQuietMs);
        return 0;
    }
    sqlite3_sleep(1);
    return 1;
}

Database::~Database() = default;

namespace {

// The missing table or column that SQLite names in English; empty for any other failure.
QString missingTableOrColumn(const QString& detail) {
    static const QRegularExpression kTable(QStringLiteral("^no such table: (?:main\\.)?(\\S+)$"));
    static const QRegularExpression kColumn(
        QStringLiteral("^(?:no such column: |table \\S+ has no column named )(\\S+)$"));
    if (const auto m = kTable.match(detail); m.hasMatch())
        return QStringLiteral("a tabela \"%1\" não existe").arg(m.captured(1));
    if (const auto m = kColumn.match(detail); m.hasMatch())
        return QStringLiteral("a coluna \"%1\" não existe").arg(m.captured(1));
    return {};
}

} // namespace

// SQLite words its failures in English: the operator is told in Portuguese what happened, and the
// result code stays for whoever looks further.
DatabaseError Database::error(const std::exception& e, const QString& context) const {
    if (auto* de = dynamic_cast<const DatabaseError*>(&e))
        return *de;
    const QString file = QDir::toNativeSeparators(path_);
    const QString where = context.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(context);
    int code = 0, extended = 0;
    if (auto* se = dynamic_cast<const SQLite::Exception*>(&e)) {
        code = se->getErrorCode() & 0xff;
        extended = se->getExtendedErrorCode() > 0 ? se->getExtendedErrorCode() : se->getErrorCode();
    }
    switch (code) {
    case SQLITE_NOTADB:
        return DatabaseError(
            QStringLiteral("O arquivo \"%1\" não é um banco de dados SQLite.").arg(file));
    case SQLITE_CORRUPT:
        return DatabaseError(
            QStringLiteral("O banco de dados \"%1\" está danificado%2.").arg(file, where));
    case SQLITE_CANTOPEN:
        return DatabaseError(
            QStringLiteral("Não foi possível abrir o banco de dados \"%1\".").arg(file));
    case SQLITE_FULL:
        return DatabaseError(
            QStringLiteral("O disco do banco de dados \"%1\" está cheio%2.").arg(file, where));
    case SQLITE_IOERR:
        return DatabaseError(QStringLiteral("Não foi possível gravar no banco de dados \"%1\"%2: "
                                            "disco cheio ou com defeito (código SQLite %3).")
                                 .arg(file, where)
                                 .arg(extended));
    case SQLITE_READONLY:
        return DatabaseError(
            QStringLiteral("O banco de dados \"%1\" não permite gravação%2.").arg(file, where));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DatabaseError(
            QStringLiteral("O banco de dados \"%1\" está em uso por outro programa%2.")
                .arg(file, where),
            true);
    default:
        break;
    }
    if (const QString missing = missingTableOrColumn(QString::fromUtf8(e.what()));
        !missing.isEmpty())
        return DatabaseError(
            QStringLiteral("Erro no banco de dados \"%1\"%2: %3.").arg(file, where, missing));
    if (extended <= 0) // not a failure of SQLite itself
        return DatabaseError(QStringLiteral("Erro no banco de dados \"%1\"%2.").arg(file, where));
    return DatabaseError(QStringLiteral("Erro no banco de dados \"%1\"%2 (código SQLite %3).")
                             .arg(file, where)
                             .arg(extended));
}

// Refuses a damaged file before the first write: nothing of what it holds is touched.
void Database::check() {
    std::vector<QString> problems;
    try {
        SQLite::Statement q(*db_, "PRAGMA quick_check");
        while (q.executeStep())
            problems.push_back(QString::fromUtf8(q.getColumn(0).getText()));
    } catch (const std::exception& e) {
        throw error(e);
    }
    // SQLite describes each problem in English; the operator is told how many there are.
    if (problems.empty() || problems.front() != QLatin1String("ok"))
        throw DatabaseError(QStringLiteral("O banco de dados \"%1\" está danificado: %2.")
                                .arg(QDir::toNativeSeparators(path_),
                                     problems.empty()
                                         ? QStringLiteral("a verificação não respondeu")
                                         : QStringLiteral("a verificação encontrou %1 problema(s)")
                                               .arg(problems.size())));
}

namespace {

// Whether the tables of an SQLite file are those of another program: it has some, and not one of
// the panel's. An empty file, or one with any of our tables, is ours to complete.
bool foreignTables(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    bool any = false;
    while (q.executeStep()) {
        any = true;
        const QString name = QString::fromStdString(q.getColumn(0).getString());
        for (const TableDef& t : databaseTables())
            if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
                return false;
    }
    return any;
}

QString foreignFileError(const QString& path) {
    return QStringLiteral("O arquivo \"%1\" é um banco de dados de outro programa: o painel não "
                          "grava nele.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace

// Another program's database renamed over ours is not taken over: nothing is written into it.
void Database::checkOurs() {
    bool foreign = false;
    try {
        foreign = foreignTables(*db_);
    } catch (const std::exception& e) {
        throw error(e);
    }
    if (foreign)
        throw DatabaseError(foreignFileError(path_));
}

QString Database::setAsideIfForeign(const QString& path, const QDateTime& now) {
    if (!QFileInfo::exists(path))
        return {};
    bool foreign = false;
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY, kBusyTimeoutMs);
        foreign = foreignTables(db);
    } catch (const std::exception&) {
        return {}; // busy, damaged or not SQLite: the opening says what it is
    }
    if (!foreign)
        return {};
    const QString stem = path + QStringLiteral(".outro-programa-") +
                         now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stem + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(path, aside))
        throw DatabaseError(foreignFileError(path) +
                            QStringLiteral(" Não foi possível renomeá-lo para \"%1\".")
                                .arg(QDir::toNativeSeparators(aside)));
    return aside;
}

// A read-only file is said at start instead of by every write that follows.
void Database::checkWritable() {
    if (sqlite3_db_readonly(db_->getHandle(), "main") == 1)
        throw DatabaseError(
            QStringLiteral("O banco de dados \"%1\" não permite gravação: os eventos "
                           "não podem ser registrados.")
                .arg(QDir::toNativeSeparators(path_)));
}

// Rollback journal (DELETE, SQLite's own default) with synchronous=FULL: a commit returns only
// after the journal and then the file itself have been flushed to disk, so a killed process or a
// power cut leaves either the whole transaction or none of it, and the next opening rolls back a
// half-written one. A file that another tool put in WAL mode is left in it: WAL with FULL is just
// as durable, and switching it back would change the file.
void Database::configure() {
    try {
        db_->exec("PRAGMA synchronous = FULL");
        const std::string mode = db_->execAndGet("PRAGMA journal_mode").getString();
        if (mode != "wal" && mode != "delete")
            db_->exec("PRAGMA journal_mode = DELETE");
    } catch (const std::exception& e) {
        throw error(e);
    }
}

bool Database::tableExists(const QString& table) {
    try {
        SQLite::Statement q(*db_,
                            "SELECT count(*) FROM sqlite_master WHERE name = ? COLLATE NOCASE");
        q.bind(1, table.toStdString());
        q.executeStep();
        return q.getColumn(0).getInt64() > 0;
    } catch (const std::exception& e) {
        throw error(e);
    }
}

void Database::createMissingTables() {
    std::vector<const TableDef*> missing;
    for (const TableDef& t : databaseTables())
        if (!tableExists(QLatin1String(t.name)))
            missing.push_back(&t);
    if (missing.empty())
        return;
    Transaction tx(*this);
    for (const TableDef* t : missing)
        exec(t->createStatement());
    tx.commit();
}

void Database::exec(const QString& sql) {
    try {
        db_->exec(sql.toStdString());
    } catch (const std::exception& e) {
        throw error(e);
    }
}

Database::Transaction::Transaction(Database& db)
    : db_(db) {
    try {
        tx_ = std::make_unique<SQLite::Transaction>(db.handle(),
                                                    SQLite::TransactionBehavior::IMMEDIATE);
    } catch (const std::exception& e) {
        throw db_.error(e);
    }
}

Database::Transaction::~Transaction() = default;

void Database::Transaction::commit() {
    try {
        tx_->commit();
    } catch (const std::exception& e) {
        throw db_.error(e);
    }
}

} // namespace telvara
