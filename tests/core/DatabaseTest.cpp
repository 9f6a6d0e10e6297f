/*
 * Tests the database layer against a temporary data folder. A first start creates the folder, the
 * file, the tables and the config record. Later opens add only the tables that are missing. A
 * foreign or damaged file is refused without being changed. SQLite errors become Portuguese
 * messages that name the table. The data root follows an environment variable, and a new file is
 * readable by its owner only. Most checks read the file back through the SqlProbe helpers rather
 * than through the classes under test, so they see what is really on disk.
 */
#include "core/Database.h"
#include "core/ConfigRecord.h"
#include "core/DataRoot.h"
#include "core/DatabaseSchema.h"
#include "core/PrivateFile.h"
#include "core/TableConnection.h"

#include "support/DataFolder.h"
#include "support/SqlProbe.h"

#include <QDir>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include <sys/stat.h>

using namespace telvara;
using namespace telvara::test;

namespace {

// Each test gets a fresh fixture and so its own DataFolder member; dbPath is the database file
// inside it.
struct TempRoot : ::testing::Test {
    DataFolder data;
    QString dbPath() const { return data.database(); }
};

// Returns one line per sqlite_master entry, with the name and the SQL joined by '|' and sorted by
// name. Schemas can then be searched as plain text, and counting the line breaks counts the schema
// objects, indexes included.
QString schemaOf(const QString& path) {
    QString s;
    for (const QStringList& r :
         sqlRows(path, QStringLiteral("SELECT name, sql FROM sqlite_master ORDER BY name")))
        s += r.join(QLatin1Char('|')) + QLatin1Char('\n');
    return s;
}

} // namespace

using FirstStart = TempRoot;

TEST_F(FirstStart, CreatesFolderFileTablesAndConfigRecordThatTheNextStartReadsBack) {
    // The data folder must not exist yet, so the opening below has to create the folder as well as
    // the file.
    ASSERT_FALSE(QFileInfo::exists(data.path(QStringLiteral("Orvanel"))));
    {
        // Opened the way the panel opens it, inside its own scope, so the connection is destroyed
        // before the file is inspected.
        TableConnection valores;
        valores.open(dbPath(), QLatin1String(table::Bd_Valores));
        ConfigRecord config(valores.table());
        // On the very first start the record is absent, so createIfMissing is expected to report
        // that it wrote one.
        EXPECT_TRUE(config.createIfMissing());
    }
    ASSERT_TRUE(QFileInfo(dbPath()).isFile());

    // Every column with its declared type, in each of the three tables.
    for (const TableDef& t : databaseTables()) {
        const auto cols = sqlRows(
            dbPath(), QStringLiteral("SELECT name, type FROM pragma_table_info('%1')").arg(t.name));
        // The counts must match before comparing by index; this is an ASSERT, so a short result
        // stops the test before cols[i] is read out of range.
        ASSERT_EQ(t.columns.size(), cols.size()) << t.name;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            EXPECT_EQ(QLatin1String(t.columns[i].name), cols[i][0]);
            EXPECT_EQ(QLatin1String(t.columns[i].type), cols[i][1]);
        }
    }

    // Starts 2 and 3, numbered for the failure message, must find the record and add no second
    // one, since recordCount stays 1. They must read back the defaults: port text "5000" parsed to
    // 5000, an empty IPSuperv, the initial password constant, the panel closed and both counters
    // at 1.
    for (int start = 2; start <= 3; ++start) {
        TableConnection valores;
        valores.open(dbPath(), QLatin1String(table::Bd_Valores));
        ConfigRecord config(valores.table());
        EXPECT_FALSE(config.createIfMissing()) << "start " << start;
        const ConfigValues v = config.read();
        EXPECT_EQ(QStringLiteral("5000"), v.Porta);
        EXPECT_EQ(5000, v.portNumber());
        EXPECT_EQ(QString(), v.IPSuperv);
        EXPECT_EQ(kInitialSenhaSoftware, v.Senha_software);
        EXPECT_FALSE(v.Abrir_painel);
        EXPECT_EQ(1, v.Ultimo_indice_registrado);
        EXPECT_EQ(1, v.Num_Totalizacoes);
        EXPECT_EQ(1, valores.table().recordCount());
    }
    // SQLite's integrity check answers "ok" for a sound file.
    EXPECT_EQ(QStringLiteral("ok"), integrityCheck(dbPath()));
}

TEST_F(FirstStart, AddsOnlyMissingTablesAndLeavesExistingOnesAsTheyAre) {
    QDir().mkpath(data.path(QStringLiteral("Orvanel")));
    // Pre-seeds the file with a lower-case bd_eventos table that holds one row, plus an unrelated
    // table Outra.
    sqlExec(dbPath(), QStringLiteral("CREATE TABLE bd_eventos (Indice INTEGER, Tipo_evento TEXT, "
                                     "Descricao TEXT, Nome TEXT, Ip_causador TEXT, Ns_causador "
                                     "TEXT, Data_evento TEXT, Hora_evento TEXT, Acao TEXT, Extra "
                                     "TEXT);"
                                     "INSERT INTO bd_eventos (Indice, Nome) VALUES (7, 'antigo');"
                                     "CREATE TABLE Outra (x);"));
    const QString before = schemaOf(dbPath());

    // Constructing a Database is enough to bring the schema up to date.
    Database db(dbPath());

    const QString after = schemaOf(dbPath());
    // SQLite table names ignore case, so bd_eventos counts as the events table: it keeps its exact
    // CREATE text and is not recreated.
    EXPECT_TRUE(after.contains(QStringLiteral("bd_eventos|CREATE TABLE bd_eventos (Indice INTEGER, "
                                              "Tipo_evento TEXT, Descricao TEXT, Nome TEXT, "
                                              "Ip_causador TEXT, Ns_causador TEXT, Data_evento "
                                              "TEXT, Hora_evento TEXT, Acao TEXT, Extra TEXT)")));
    EXPECT_TRUE(after.contains(QStringLiteral("Outra|CREATE TABLE Outra (x)")));
    EXPECT_TRUE(after.contains(QStringLiteral("Bd_Valores|")));
    EXPECT_TRUE(after.contains(QStringLiteral("RegTotalizador|")));
    // Four objects: bd_eventos, Outra and the two added tables. A second events table or any added
    // index would raise this count.
    EXPECT_EQ(4, after.count(QLatin1Char('\n')));
    // The existing row survives the upgrade untouched.
    EXPECT_EQ((std::vector<QStringList>{{QStringLiteral("7"), QStringLiteral("antigo")}}),
              sqlRows(dbPath(), QStringLiteral("SELECT Indice, Nome FROM bd_eventos")));

    // A second opening finds nothing to add and writes nothing.
    const QByteArray bytes = fileBytes(dbPath());
    Database again(dbPath());
    // Comparing the bytes shows that nothing was written at all, not merely that the schema did
    // not change.
    EXPECT_EQ(bytes, fileBytes(dbPath()));
}

// A file the panel cannot use is refused with a message naming it, and not one byte changes.
TEST_F(FirstStart, RefusesForeignOrDamagedFilesWithoutTouchingThem) {
    QDir().mkpath(data.path(QStringLiteral("Orvanel")));
    // A real database with some records, to be damaged in several ways.
    {
        // A genuine file with one event and 200 totalizer rows with 40-character names, all in one
        // transaction so the inserts are committed together.
        Database db(dbPath());
        Database::Transaction tx(db);
        db.exec(QStringLiteral("INSERT INTO BD_Eventos (Indice, Nome) VALUES (1, 'um')"));
        for (int i = 0; i < 200; ++i)
            db.exec(QStringLiteral("INSERT INTO RegTotalizador (Nome, Total) VALUES ('%1', '%2')")
                        .arg(QString(40, QLatin1Char('n')))
                        .arg(i));
        tx.commit();
    }
    const QByteArray good = fileBytes(dbPath());
    // The damage below overwrites bytes 4096 to 12287, so the file must be well past 16384 bytes
    // for those bytes to lie inside it.
    ASSERT_GT(good.size(), 4 * 4096);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray garbledPages = good;
    // Replaces bytes 4096 to 12287 with a pattern derived from the offset; the first 4096 bytes,
    // header included, stay as written.
    for (qsizetype i = 4096; i < 3 * 4096; ++i)
        garbledPages[i] = static_cast<char>((i * 37) & 0xff);
    // Four ways to be unusable: not a database at all, garbled inner pages, cut to half its size,
    // and only the first 100 bytes.
    const std::vector<Case> cases = {
        {"text file", QByteArray("Relatório de eventos\r\n1-Software I/O:-ON-\r\n").repeated(50)},
        {"garbled pages", garbledPages},
        {"truncated", good.left(good.size() / 2)},
        {"header only", good.left(100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the file with its own bytes before opening, so no case inherits
        // damage from another.
        writeBytes(dbPath(), c.bytes);
        try {
            TableConnection valores;
            valores.open(dbPath(), QLatin1String(table::Bd_Valores));
            // Reading the config record goes past the header, so damage in later pages can surface
            // even when opening alone raises nothing.
            ConfigRecord(valores.table()).createIfMissing();
            ADD_FAILURE() << "opened";
        } catch (const DatabaseError& e) {
            // The message must name the file ("Bd") and say either that it is not a database or
            // that it is damaged.
            EXPECT_TRUE(e.message().contains(QStringLiteral("Bd"))) << e.what();
            EXPECT_TRUE(e.message().contains(QStringLiteral("não é um banco de dados")) ||
                        e.message().contains(QStringLiteral("danificado")))
                << e.what();
        }
        EXPECT_EQ(c.bytes, fileBytes(dbPath()));
        // No rollback journal left behind: the refusal must not have begun a write.
        EXPECT_FALSE(QFileInfo::exists(dbPath() + QStringLiteral("-journal")));
    }
}

using Errors = TempRoot;

// SQLite's English never reaches the operator: what happened is said in Portuguese.
TEST_F(Errors, AreToldInPortugueseWithTheTableConcerned) {
    Database db(dbPath());
    // Messages show the path with the platform's native separators.
    const QString file = QDir::toNativeSeparators(dbPath());
    const QString on = "O banco de dados \"" + file + "\" ";
    const QString error = "Erro no banco de dados \"" + file + "\" (tabela \"BD_Eventos\")";
    struct Case {
        SQLite::Exception sqlite;
        QString message;
    };
    // The SQLite code chooses the wording for busy, full, readonly and corrupt. An I/O error adds
    // its numeric code (SQLITE_IOERR is 10). For a generic SQLITE_ERROR the English text is parsed
    // for a missing table or column, and otherwise code 1 is appended. An exception with no code
    // gives the bare prefix and a full stop.
    const std::vector<Case> cases{
        {{"database is locked", SQLITE_BUSY},
         on + "está em uso por outro programa (tabela \"BD_Eventos\")."},
        {{"database or disk is full", SQLITE_FULL},
         "O disco do banco de dados \"" + file + "\" está cheio (tabela \"BD_Eventos\")."},
        {{"disk I/O error", SQLITE_IOERR},
         "Não foi possível gravar no banco de dados \"" + file +
             "\" (tabela \"BD_Eventos\"): disco cheio ou com defeito (código SQLite 10)."},
        {{"attempt to write a readonly database", SQLITE_READONLY},
         on + "não permite gravação (tabela \"BD_Eventos\")."},
        {{"database disk image is malformed", SQLITE_CORRUPT},
         on + "está danificado (tabela \"BD_Eventos\")."},
        {{"no such table: main.BD_Eventos", SQLITE_ERROR},
         error + ": a tabela \"BD_Eventos\" não existe."},
        {{"table BD_Eventos has no column named Acao", SQLITE_ERROR},
         error + ": a coluna \"Acao\" não existe."},
        {{"no such column: Acao", SQLITE_ERROR}, error + ": a coluna \"Acao\" não existe."},
        {{"near \"x\": syntax error", SQLITE_ERROR}, error + " (código SQLite 1)."},
        {SQLite::Exception("Unknown column name."), error + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sqlite.what());
        EXPECT_EQ(c.message, db.error(c.sqlite, "tabela \"BD_Eventos\"").message());
    }
    // SQLite's own wording of a missing table, as it comes.
    try {
        // A real failure without a context argument: the parenthesised table is absent and the
        // table name is taken from SQLite's own text.
        db.exec(QStringLiteral("INSERT INTO Nada VALUES (1)"));
        ADD_FAILURE() << "written";
    } catch (const DatabaseError& e) {
        EXPECT_EQ("Erro no banco de dados \"" + file + "\": a tabela \"Nada\" não existe.",
                  e.message());
    }
}

TEST(DataRoot, PlacesFilesUnderTelvaraRoot) {
    // The variable is saved to be put back afterwards; an empty saved value is treated as unset
    // and is not restored.
    const QByteArray old = qgetenv("TELVARA_ROOT");
    qputenv("TELVARA_ROOT", "/srv/painel");
    EXPECT_EQ(QStringLiteral("/srv/painel/Orvanel/Bd"), DataRoot::databaseFile());
    EXPECT_EQ(QStringLiteral("/srv/painel/Orvanel/Registros"), DataRoot::shutdownReportFolder());
    EXPECT_EQ(QStringLiteral("/srv/painel/Orvabase/Registros"), DataRoot::savedReportFolder());
    qunsetenv("TELVARA_ROOT");
    // With the variable unset, the root falls back to the home directory.
    EXPECT_EQ(QDir::homePath() + QStringLiteral("/Orvanel/Bd"), DataRoot::databaseFile());
    if (!old.isEmpty())
        qputenv("TELVARA_ROOT", old);
}

// The file holds the passwords: a new one is the owner's alone whatever the umask, an existing
// one keeps what its owner gave it, and the panel can tell when others may read it.
TEST_F(FirstStart, CreatesTheFileForItsOwnerOnlyAndLeavesAnExistingFilesPermissions) {
    const QByteArray file = QFile::encodeName(dbPath());
    // Permission bits, including setuid, setgid and sticky, or 0 when stat fails.
    const auto modeOf = [&] {
        struct stat st {};
        return ::stat(file.constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    // With umask 0 an ordinary creation could be readable by everyone, so 0600 afterwards shows
    // that the mode is set explicitly and is not left to the umask.
    const mode_t oldMask = ::umask(0);
    {
        Database db(dbPath());
        db.exec(QStringLiteral("INSERT INTO BD_Eventos (Indice) VALUES (1)")); // a journal too
    }
    ::umask(oldMask);
    EXPECT_EQ(0600u, modeOf());
    EXPECT_EQ(QString(), readableByOthers(dbPath()));

    const struct {
        mode_t given;
        const char* reported;
    } cases[] = {{0640, "0640"}, {0644, "0644"}, {0604, "0604"}, {0620, ""}, {0400, ""}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, ::chmod(file.constData(), c.given));
        // Only modes with owner write are reopened, which checks that reopening keeps the owner's
        // mode; 0400 is only inspected.
        if (c.given & 0200) {
            Database again(dbPath());
        }
        EXPECT_EQ(c.given, modeOf()) << c.reported;
        EXPECT_EQ(QString::fromLatin1(c.reported), readableByOthers(dbPath())) << c.reported;
    }
    // A path that does not exist reports nothing.
    EXPECT_EQ(QString(), readableByOthers(data.path(QStringLiteral("nada"))));
}
