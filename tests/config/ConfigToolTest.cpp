/*
 * Runs the telvara-config executable as a child process on a temporary data folder and checks its
 * exit code, its standard output and error, and what it left in the database. Before each test the
 * fixture points TELVARA_ROOT at a fresh QTemporaryDir. run() feeds standard input and collects
 * output within time limits, and config() reopens the Bd_Valores table under Orvanel/Bd to read
 * the stored record back. The tests assert exit code 0 on success, 1 for show without a database,
 * 2 for refused input and 3 for a failed audit check. Tests that act on another user's folder skip
 * unless run as root.
 */
#include "core/ConfigRecord.h"
#include "core/DatabaseSchema.h"
#include "core/TableConnection.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

using namespace telvara;

namespace {

// Outcome of one run. exitCode is -1 when the tool did not start, timed out or ended abnormally,
// so none of these can pass as 0 or 2. err says which of the first two happened.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// A data folder given in $TELVARA_ROOT, as the panel finds it, and the tool run on it.
class ConfigTool : public ::testing::Test {
protected:
    // Deleted with the fixture, so each test starts on an empty folder without a database.
    QTemporaryDir root;
    // Copy of the test's own environment. Edits here reach only the child processes started by
    // run().
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    void SetUp() override {
        // TELVARA_ROOT sends the tool to the temporary folder. JOURNAL_STREAM is dropped so the
        // child's environment does not depend on how the test runner itself was started.
        env.insert("TELVARA_ROOT", root.path());
        env.remove("JOURNAL_STREAM");
    }
    // Starts the tool, writes input, then closes the channel so a tool reading standard input sees
    // end of file instead of waiting. It allows 10 s each to start and to finish. A hung tool is
    // killed and waited on 5 s more, so no child outlives the test.
    ToolRun run(const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(TELVARA_CONFIG_EXE, args);
        if (!p.waitForStarted(10000))
            return {-1, {}, "not started"};
        // With no input given, the tool gets an immediate end of file; the empty-password case
        // relies on this to get "não pode ser vazia".
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
            return {-1, {}, "timed out"};
        }
        // A crash or kill maps to -1, because exitCode() has no meaning after an abnormal exit.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput()),
                QString::fromLocal8Bit(p.readAllStandardError())};
    }
    // Reads the record from folder/Orvanel/Bd, defaulting to the fixture's root.
    // ConfigRecord::read throws DatabaseError when the table holds no record, so calling this
    // before the tool has created the database fails the test.
    ConfigValues config(const QString& folder = {}) {
        TableConnection c;
        c.open((folder.isEmpty() ? root.path() : folder) + "/Orvanel/Bd",
               QLatin1String(table::Bd_Valores));
        return ConfigRecord(c.table()).read();
    }
};

} // namespace

// Each setting on a new machine (the database is created with the record's creation values),
// then show, which prints everything but the passwords.
TEST_F(ConfigTool, SetsEachSettingAndShowsThemWithoutPasswords) {
    // show on an empty folder exits 1 and must not create the database as a side effect.
    ToolRun r = run({"show"});
    EXPECT_EQ(1, r.exitCode) << "no database yet";
    EXPECT_TRUE(r.err.contains("não existe")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(root.filePath("Orvanel/Bd")));

    // Each row holds the whole expected state after its command, so it also checks that earlier
    // settings survived. "05001" is stored as "5001". From "segredo da sala\r\nresto\n" on
    // standard input only the first line is kept, without its "\r\n". An empty ip-superv clears
    // the value.
    const struct {
        QStringList args;
        QByteArray input;
        QString porta, ipSuperv, senha;
    } steps[] = {
        {{"set", "porta", "05001"}, {}, "5001", "", kInitialSenhaSoftware},
        {{"set", "ip-superv", "superv.local"}, {}, "5001", "superv.local", kInitialSenhaSoftware},
        {{"set", "ip-superv", "10.0.0.9"}, {}, "5001", "10.0.0.9", kInitialSenhaSoftware},
        {{"set", "senha-software"},
         "segredo da sala\r\nresto\n",
         "5001",
         "10.0.0.9",
         "segredo da sala"},
        {{"set", "porta", "65535"}, {}, "65535", "10.0.0.9", "segredo da sala"},
        {{"set", "ip-superv", ""}, {}, "65535", "", "segredo da sala"},
    };
    // SCOPED_TRACE names the failing command, since all rows share the same assertions.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args.join(' ').toStdString());
        r = run(s.args, s.input);
        ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
        // Every accepted set says the change takes effect at the panel's next start.
        EXPECT_TRUE(r.out.contains("próximo início do painel")) << r.out.toStdString();
        const ConfigValues v = config();
        EXPECT_EQ(s.porta, v.Porta);
        EXPECT_EQ(s.ipSuperv, v.IPSuperv);
        EXPECT_EQ(s.senha, v.Senha_software);
        // Still the creation value; set commands never touch this counter.
        EXPECT_EQ(1, v.Ultimo_indice_registrado);
    }
    // A last non-empty ip-superv, so show has a value to print after the clearing step.
    r = run({"set", "ip-superv", "10.0.0.7"});
    ASSERT_EQ(0, r.exitCode);
    r = run({"show"});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("porta: 65535\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("ip-superv: 10.0.0.7\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("abrir-painel: não\n")) << r.out.toStdString();
    // Neither the password's text nor the word "senha" in any case appears: the password line is
    // left out of show altogether.
    EXPECT_FALSE(r.out.contains("segredo")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("senha", Qt::CaseInsensitive)) << r.out.toStdString();
    EXPECT_EQ("", r.err);
}

// --root as "--root X" or "--root=X" overrides TELVARA_ROOT. --file keeps only the file's first
// line, "da arquivo".
TEST_F(ConfigTool, ReadsThePasswordFromAFileAndRootFromTheOption) {
    QTemporaryDir other;
    QFile f(other.filePath("senha.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("da arquivo\nsegunda linha\n");
    f.close();
    ToolRun r = run({"--root", other.path(), "set", "senha-software", "--file", f.fileName()});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    EXPECT_EQ("da arquivo", config(other.path()).Senha_software);
    // The folder in the environment must stay without a database, proving the option replaced it
    // rather than adding to it.
    EXPECT_FALSE(QFile::exists(root.filePath("Orvanel/Bd"))) << "$TELVARA_ROOT was left alone";
    r = run({"--root=" + other.path(), "set", "porta", "7000"});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    EXPECT_EQ("7000", config(other.path()).Porta);
}

// Bad input changes nothing and ends with exit code 2 and a reason; a password typed on the
// command line is refused without being repeated.
TEST_F(ConfigTool, RefusesBadInputWithExitCodeTwoAndChangesNothing) {
    // Creates the database with a known state: port 6000, empty host and the initial password.
    // Every refused case is then compared against it.
    ASSERT_EQ(0, run({"set", "porta", "6000"}).exitCode);
    // Reasons are matched as substrings of stderr. Ports must be plain digits in 1..65535: "0",
    // "65536", "-5", " 5000" and "123456" fail, while the earlier "05001" passed. Hosts with a
    // space, a semicolon or a leading dash are refused.
    const struct {
        QStringList args;
        QByteArray input;
        const char* reason;
    } cases[] = {
        {{}, {}, "falta o comando"},
        {{"mostrar"}, {}, "comando desconhecido \"mostrar\""},
        {{"--bogus", "show"}, {}, "opção desconhecida \"--bogus\""},
        {{"--root"}, {}, "--root precisa de uma pasta"},
        {{"--root", "/nao/existe", "show"}, {}, "\"/nao/existe\" não existe"},
        {{"show", "porta"}, {}, "não recebe argumentos"},
        {{"set"}, {}, "precisa de um item"},
        {{"set", "cor", "azul"}, {}, "item desconhecido \"cor\""},
        {{"set", "porta"}, {}, "recebe um valor"},
        {{"set", "porta", "1", "2"}, {}, "recebe um valor"},
        {{"set", "porta", "abc"}, {}, "porta inválida \"abc\""},
        {{"set", "porta", "0"}, {}, "porta inválida"},
        {{"set", "porta", "65536"}, {}, "porta inválida"},
        {{"set", "porta", "-5"}, {}, "porta inválida"},
        {{"set", "porta", " 5000"}, {}, "porta inválida"},
        {{"set", "porta", "123456"}, {}, "porta inválida"},
        {{"set", "ip-superv", "um host"}, {}, "endereço inválido"},
        {{"set", "ip-superv", "host;rm"}, {}, "endereço inválido"},
        {{"set", "ip-superv", "-h"}, {}, "endereço inválido"},
        {{"set", "senha-software", "SegredoNaLinha"}, {}, "não é aceita na linha de comando"},
        {{"set", "senha-software", "--file"}, {}, "--file precisa de um arquivo"},
        {{"set", "senha-software", "--file", "/nao/existe"}, {}, "não foi possível ler"},
        {{"set", "senha-software"}, "\n", "não pode ser vazia"},
        {{"set", "senha-software"}, {}, "não pode ser vazia"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = run(c.args, c.input);
        // Every refusal, parsing errors included, uses exit code 2, distinct from 1 for a missing
        // database.
        EXPECT_EQ(2, r.exitCode);
        EXPECT_TRUE(r.err.startsWith("telvara-config: erro: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r.err.toStdString();
        // The password typed on the command line must not be echoed back in the error either.
        EXPECT_FALSE(r.err.contains("SegredoNaLinha")) << r.err.toStdString();
        // Nothing goes to standard output on a refusal.
        EXPECT_EQ("", r.out);
        const ConfigValues v = config();
        EXPECT_EQ("6000", v.Porta);
        EXPECT_EQ("", v.IPSuperv);
        EXPECT_EQ(kInitialSenhaSoftware, v.Senha_software);
    }
}

// While the tool waits for the password on its input, the process list shows only its command.
TEST_F(ConfigTool, PasswordNeverAppearsInTheProcessList) {
    // Driven by hand instead of run(), because standard input must stay open while the process's
    // command line is read.
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(TELVARA_CONFIG_EXE, {"set", "senha-software"});
    ASSERT_TRUE(p.waitForStarted(10000));
    // No newline yet, so the tool is still waiting for the rest of the line when
    // /proc/<pid>/cmdline is read. The arguments there are NUL-separated, and contains() searches
    // the raw bytes.
    p.write("Segredo-Da-Sala");
    p.waitForBytesWritten(5000);
    QFile cmdline(QString("/proc/%1/cmdline").arg(p.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    // The newline ends the line; the stored password is exactly the bytes written before it.
    p.write("\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(0, p.exitCode()) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(shown.contains("senha-software")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("Segredo")) << shown.toStdString();
    EXPECT_EQ("Segredo-Da-Sala", config().Senha_software);
}

// Root on its own home folder is warned that no operator's panel reads that database; root on an
// operator's folder is not, and what it creates there belongs to the folder's owner, whose panel
// must open it.
TEST_F(ConfigTool, WarnsRootOnItsOwnFolderAndGivesAnOperatorsFolderItsFiles) {
    // Only root can chown a folder to another user or meet the root-specific warning.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    // With TELVARA_ROOT removed the tool takes its folder from HOME. config() then reads root's
    // path, which HOME now names.
    env.remove("TELVARA_ROOT");
    env.insert("HOME", root.path());
    ToolRun r = run({"set", "porta", "5002"});
    EXPECT_EQ(0, r.exitCode) << r.err.toStdString();
    // A warning, not an error: the change is still made and the exit code stays 0.
    EXPECT_TRUE(r.err.startsWith("telvara-config: aviso: executado como root na pasta de dados "
                                 "do próprio root"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("--root")) << r.err.toStdString();
    EXPECT_EQ("5002", config().Porta);

    QTemporaryDir operatorHome;
    // A uid other than root's. Giving it the folder makes the folder an operator's in the tool's
    // eyes.
    const uid_t op = 65534;
    ASSERT_EQ(0, ::chown(QFile::encodeName(operatorHome.path()).constData(), op, op));
    r = run({"--root", operatorHome.path(), "set", "porta", "5003"});
    EXPECT_EQ(0, r.exitCode) << r.err.toStdString();
    // No warning at all for an operator's folder.
    EXPECT_EQ("", r.err);
    // Both the created folder and the database file must belong to the folder's owner, not to
    // root.
    for (const char* created : {"Orvanel", "Orvanel/Bd"}) {
        struct stat st {};
        ASSERT_EQ(0, ::stat(QFile::encodeName(operatorHome.filePath(created)).constData(), &st));
        EXPECT_EQ(op, st.st_uid) << created;
    }
    EXPECT_EQ("5003", config(operatorHome.path()).Porta);
}

// --help exits 0 and names each command and option, when a change takes effect, and that the
// password never comes from the command line.
TEST_F(ConfigTool, HelpInPortugueseSaysWhenARunningPanelTakesAChange) {
    const ToolRun r = run({"--help"});
    EXPECT_EQ(0, r.exitCode);
    for (const char* text :
         {"Uso: telvara-config", "set porta N", "set ip-superv", "set senha-software",
          "--root PASTA", "próximo início do painel", "nunca da linha de comando"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(text))) << text;
}

// The broker settings: each option changes only its own setting, show prints them without the
// password, and bad input exits with 2 and changes nothing.
TEST_F(ConfigTool, SetsTheBrokerAndShowsItWithoutThePassword) {
    // The password and CA files live in the data folder itself. They are plain files the tool only
    // reads.
    QFile pw(root.filePath("senha-mqtt"));
    ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
    pw.write("Segr3do-mqtt\n");
    pw.close();
    QFile ca(root.filePath("ca.crt"));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write("-----BEGIN CERTIFICATE-----\n");
    ca.close();

    // One command sets every broker option. The next sets keepalive alone in --opt=value form, and
    // show confirms the first command's settings were kept.
    ToolRun r = run({"mqtt", "--host", "broker.planta", "--port", "8883", "--tls-ca", ca.fileName(),
                     "--user", "painel", "--password-file", pw.fileName(), "--prefix",
                     "planta/sala1", "--commands", "on"});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    r = run({"mqtt", "--keepalive=60"});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    r = run({"show"});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    for (const QString& line :
         {QStringLiteral("mqtt-host: broker.planta"), QStringLiteral("mqtt-porta: 8883"),
          QStringLiteral("mqtt-tls-ca: ") + ca.fileName(), QStringLiteral("mqtt-usuario: painel"),
          QStringLiteral("mqtt-credencial: definida"), QStringLiteral("mqtt-keepalive: 60"),
          QStringLiteral("mqtt-prefixo: planta/sala1"), QStringLiteral("mqtt-comandos: on")})
        EXPECT_TRUE(r.out.contains(line + '\n')) << line.toStdString() << "\n"
                                                 << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("Segr3do")) << r.out.toStdString();

    // Snapshot of show. Each bad command must leave it identical. A bare "mqtt" is refused for
    // having no option. The last row pairs a valid --host with an unknown option, and the host
    // must not be stored either.
    const QString before = r.out;
    const QStringList bad[] = {
        {"mqtt"},
        {"mqtt", "--port", "0"},
        {"mqtt", "--port", "x"},
        {"mqtt", "--port"},
        {"mqtt", "--keepalive", "2"},
        {"mqtt", "--commands", "sim"},
        {"mqtt", "--tls-ca", root.filePath("falta.crt")},
        {"mqtt", "--password-file", root.filePath("falta")},
        {"mqtt", "--prefix", "planta/#"},
        {"mqtt", "--tls-cert", ca.fileName()}, // a client certificate without its key
        {"mqtt", "--host", "outro", "--bogus", "1"},
    };
    // Only "erro" is checked here; the exact reasons are covered elsewhere.
    for (const QStringList& args : bad) {
        r = run(args);
        EXPECT_EQ(2, r.exitCode) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("erro")) << r.err.toStdString();
    }
    // One show after all refusals suffices, because any partial write would change its text.
    EXPECT_EQ(run({"show"}).out, before);
}

// "comando remoto permitido" from a script: by serial and I/O as the panel's table writes them,
// listed by show; a bad point exits with 2 and stores nothing.
TEST_F(ConfigTool, AllowsAPointRemoteCommandsAndShowsIt) {
    // "640:06" is normalised to the 7-digit serial "0000640" and I/O 6, both in the reply and in
    // what is stored.
    ToolRun r = run({"ponto", "640:06", "remoto", "on"});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ponto 0000640:6 comando-remoto: on")) << r.out.toStdString();
    // Turning a point on and back off removes it from the list, so show names only 0000640:6.
    ASSERT_EQ(0, run({"ponto", "0000641:1", "remoto", "on"}).exitCode);
    ASSERT_EQ(0, run({"ponto", "0000641:1", "remoto", "off"}).exitCode);
    EXPECT_TRUE(run({"show"}).out.contains("comando-remoto: 0000640:6\n"));
    // Refused: no I/O part, a non-numeric serial, a value other than on or off, and an attribute
    // other than remoto.
    for (const QStringList& bad : {QStringList{"ponto", "640", "remoto", "on"},
                                   QStringList{"ponto", "abc:1", "remoto", "on"},
                                   QStringList{"ponto", "640:1", "remoto", "talvez"},
                                   QStringList{"ponto", "640:1", "local", "on"}}) {
        r = run(bad);
        EXPECT_EQ(2, r.exitCode) << bad.join(' ').toStdString();
    }
    EXPECT_TRUE(run({"show"}).out.contains("comando-remoto: 0000640:6\n"));
}

// Each change the tool makes is a row of the panel's audit trail, which the tool checks; a row
// edited from outside is found and the check exits with 3.
TEST_F(ConfigTool, ChangesAreAuditedAndTheChainIsChecked) {
    // Repeating the same port adds no audit row, so four commands give three rows.
    ASSERT_EQ(0, run({"set", "porta", "5001"}).exitCode);
    ASSERT_EQ(0, run({"set", "porta", "5001"}).exitCode) << "no change, no row";
    ASSERT_EQ(0, run({"set", "senha-software"}, "N0va-senha\n").exitCode);
    ASSERT_EQ(0, run({"ponto", "640:6", "remoto", "on"}).exitCode);
    // verificar exits 0 and counts the rows when the chain is intact.
    ToolRun r = run({"auditoria", "verificar"});
    EXPECT_EQ(0, r.exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("íntegra: 3 registros")) << r.out.toStdString();

    const QString db = root.filePath("Orvanel/Bd");
    // Read straight from the file, in insertion order, to check each column the tool wrote.
    const auto rows = test::sqlRows(db, "SELECT Origem, Acao, Ponto, Detalhe FROM Auditoria "
                                        "ORDER BY Id");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((QStringList{"configuração", "porta", "", "5000 -> 5001"}), rows[0]);
    // A password change is recorded only as "alterada". The query just below confirms the new
    // value appears in no Detalhe.
    EXPECT_EQ((QStringList{"configuração", "senha do software", "", "alterada"}), rows[1]);
    EXPECT_EQ(
        (QStringList{"configuração", "comando remoto permitido", "0000640 I/O 6", "off -> on"}),
        rows[2]);
    EXPECT_FALSE(
        test::sqlValue(db, "SELECT group_concat(Detalhe) FROM Auditoria").contains("N0va-senha"));

    // Edits row 1 outside the tool. The check then exits 3 and marks the row ALTERADA. "auditoria"
    // without a subcommand is a usage error, exit 2.
    test::sqlExec(db, "UPDATE Auditoria SET Detalhe = '5000 -> 502' WHERE Id = 1");
    r = run({"auditoria", "verificar"});
    EXPECT_EQ(3, r.exitCode);
    EXPECT_TRUE(r.out.contains("ALTERADA")) << r.out.toStdString();
    EXPECT_EQ(2, run({"auditoria"}).exitCode);
}

// A password file that can be read once only, as a pipe: what it holds is what is stored, and a
// pipe that holds nothing clears the password rather than leaving a half-read one.
TEST_F(ConfigTool, ReadsTheBrokerPasswordFromAPipe) {
    // A first password from a regular file gives the empty-pipe case something to clear.
    QFile pw(root.filePath("senha-mqtt"));
    ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
    pw.write("Antiga-boa\n");
    pw.close();
    ASSERT_EQ(0, run({"mqtt", "--host", "127.0.0.1", "--password-file", pw.fileName()}).exitCode);
    const QString db = root.filePath("Orvanel/Bd");
    const QString stored = "SELECT Valor FROM Mqtt_Config WHERE Chave = 'senha'";
    ASSERT_EQ("Antiga-boa", test::sqlValue(db, stored));

    // /dev/stdin can be read only once. The first line is kept, and text without a trailing
    // newline is also taken whole. An empty pipe stores "", clearing the old password. The "="
    // form mixed with other options is covered too.
    const struct {
        QStringList args;
        QByteArray input;
        const char* password;
    } cases[] = {
        {{"mqtt", "--password-file", "/dev/stdin"}, "Do-pipe-1\nsegunda\n", "Do-pipe-1"},
        {{"mqtt", "--user", "painel", "--password-file=/dev/stdin", "--keepalive", "40"},
         "Do-pipe-2",
         "Do-pipe-2"},
        {{"mqtt", "--password-file", "/dev/stdin"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = run(c.args, c.input);
        ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(c.password), test::sqlValue(db, stored));
        // The password never reaches standard output.
        EXPECT_FALSE(r.out.contains("Do-pipe")) << r.out.toStdString();
    }
}

namespace {

// Every file and folder under `folder` (itself left out) with its owner.
std::vector<std::pair<QString, uid_t>> owners(const QString& folder) {
    // Used to prove that a refused command created nothing and that what was created belongs to
    // the right owner.
    std::vector<std::pair<QString, uid_t>> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        // lstat reports a symbolic link's own owner instead of following it. An entry that
        // vanishes between listing and lstat is skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            out.emplace_back(QDir(folder).relativeFilePath(path), st.st_uid);
    }
    return out;
}

// Refused for the settings they would make, not for an option read alone.
const QStringList kRefusedAsAWhole[] = {
    {"mqtt", "--prefix", "a/#"},
    {"mqtt", "--host", "broker", "--prefix", "/planta"},
    {"mqtt", "--tls-ca", "CA", "--tls-cert", "CA"}, // a client certificate without its key
};

// Replaces each argument equal to exactly "CA" with the real file path; the anchors keep longer
// arguments untouched.
QStringList withFiles(QStringList args, const QString& file) {
    args.replaceInStrings(QRegularExpression("^CA$"), file);
    return args;
}

} // namespace

// A refused command creates nothing: on a folder without a database it leaves no Orvanel/.
TEST_F(ConfigTool, ARefusedBrokerCommandCreatesNothing) {
    // The CA file sits outside root, so an empty owners(root) means the tool created nothing at
    // all.
    QTemporaryDir files;
    const QString ca = files.filePath("ca.crt");
    test::writeBytes(ca, "-----BEGIN CERTIFICATE-----\n");
    for (const QStringList& args : kRefusedAsAWhole) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun r = run(withFiles(args, ca));
        EXPECT_EQ(2, r.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("telvara-config: erro: ")) << r.err.toStdString();
        // gtest builds the streamed message only when the expectation fails, so front() is reached
        // only on a non-empty list.
        EXPECT_TRUE(owners(root.path()).empty())
            << "left " << owners(root.path()).front().first.toStdString();
    }
}

// Root preparing an operator's folder: a refused command leaves it as it was, with no file of
// root's that the operator's panel could not open or lock, before and after the database exists.
TEST_F(ConfigTool, ARefusedBrokerCommandLeavesAnOperatorsFolderToItsOwner) {
    // chown to another uid needs root, hence the skip.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to run as root, to act on a folder of another user";
    QTemporaryDir files;
    const QString ca = files.filePath("ca.crt");
    test::writeBytes(ca, "-----BEGIN CERTIFICATE-----\n");
    QTemporaryDir operatorHome;
    const uid_t op = 65534; // nobody
    ASSERT_EQ(0, ::chown(QFile::encodeName(operatorHome.path()).constData(), op, op));
    // Runs each refused command against the operator's folder through --root and expects exit 2.
    const auto refuseAll = [&] {
        for (const QStringList& args : kRefusedAsAWhole) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const ToolRun r = run(QStringList{"--root", operatorHome.path()} + withFiles(args, ca));
            EXPECT_EQ(2, r.exitCode) << r.err.toStdString();
        }
    };
    // First pass: no database yet, so the folder must stay empty.
    refuseAll();
    EXPECT_TRUE(owners(operatorHome.path()).empty())
        << "left " << owners(operatorHome.path()).front().first.toStdString();

    // A valid command creates the database. Its files and owners become the baseline for the
    // second pass.
    ASSERT_EQ(0, run({"--root", operatorHome.path(), "mqtt", "--host", "127.0.0.1"}).exitCode);
    const auto made = owners(operatorHome.path());
    ASSERT_FALSE(made.empty());
    refuseAll();
    // Second pass: refusals must add no entry and change no owner, and every entry must still
    // belong to the operator.
    EXPECT_EQ(made, owners(operatorHome.path()));
    for (const auto& [path, uid] : owners(operatorHome.path()))
        EXPECT_EQ(op, uid) << path.toStdString();
}

// The broker's host is refused as "set ip-superv" refuses one, in the same words; a client id is
// refused past what MQTT can carry, counted in UTF-8 bytes. What is refused is not stored.
TEST_F(ConfigTool, RefusesABrokerHostOrClientIdThatCannotBeUsed) {
    // A known host and client id, so each refused case can be checked against what was stored
    // before it.
    ASSERT_EQ(0, run({"mqtt", "--host", "broker.planta", "--client-id", "painel-1"}).exitCode);
    const QString db = root.filePath("Orvanel/Bd");
    const auto stored = [&](const char* key) {
        return test::sqlValue(db, QStringLiteral("SELECT Valor FROM Mqtt_Config WHERE Chave = '%1'")
                                      .arg(QLatin1String(key)));
    };
    // 65535 ASCII characters are 65535 bytes and are accepted. 32768 é are only 32768 characters
    // but 65536 UTF-8 bytes, so they are refused. 70000 'x' are reported as "70000 bytes".
    const QString longest(65535, 'x'), accented(32768, QChar(0xE9)); // é: two bytes each
    const struct {
        QStringList args;
        int exitCode;
        QString reason;
    } cases[] = {
        {{"--host", "bad host name"}, 2, "endereço inválido \"bad host name\""},
        {{"--host", "host;rm"}, 2, "endereço inválido"},
        {{"--host=-h"}, 2, "endereço inválido"},
        {{"--host", "broker_1"}, 2, "endereço inválido"},
        {{"--host", QString(254, 'a')}, 2, "endereço inválido"},
        {{"--client-id", QString(70000, 'x')}, 2, "70000 bytes"},
        {{"--client-id", accented}, 2, "65536 bytes"},
        {{"--client-id", longest}, 0, {}},
        {{"--host", "10.0.0.5"}, 0, {}},
        {{"--host", "mqtt-1.planta.local", "--client-id", "painel-1"}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').left(60).toStdString());
        // Read before each case, since accepted cases change what a later refusal must preserve.
        const QString hostBefore = stored("host"), idBefore = stored("cliente");
        const ToolRun r = run(QStringList{"mqtt"} + c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err.left(300).toStdString();
        // Accepted cases skip the error checks. The last one leaves mqtt-1.planta.local as the
        // stored host, checked after the loop.
        if (c.exitCode == 0)
            continue;
        EXPECT_TRUE(r.err.startsWith("telvara-config: erro: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.reason)) << r.err.left(300).toStdString();
        // Client-id errors must also state the 65535 limit.
        if (c.args[0] == QLatin1String("--client-id")) {
            EXPECT_TRUE(r.err.contains("65535")) << "the limit is said";
        }
        EXPECT_EQ(hostBefore, stored("host"));
        EXPECT_EQ(idBefore, stored("cliente"));
    }
    EXPECT_EQ("mqtt-1.planta.local", stored("host"));

    // The same words as for the supervisory host.
    const ToolRun mqtt = run({"mqtt", "--host", "bad host name"});
    const ToolRun superv = run({"set", "ip-superv", "bad host name"});
    EXPECT_EQ(2, superv.exitCode);
    // Both commands must print exactly the same stderr, so the two host checks share their words.
    EXPECT_EQ(superv.err, mqtt.err);
}

// The Modbus server's settings and the modules' units from a script: shown by show, a bad value
// or a unit another module has exits with 2 and changes nothing.
TEST_F(ConfigTool, SetsTheModbusServerAndTheUnitsOfModules) {
    ToolRun r = run({"show"});
    // --clientes takes a comma list with spaces, which show prints without them. "74140" is stored
    // as serial "0074140", and show lists the units ordered by serial.
    r = run({"modbus", "--ativo", "on", "--porta", "1503", "--endereco", "127.0.0.1", "--clientes",
             "10.0.0.0/24, 192.168.1.5", "--escrita=on", "--max-conexoes", "8"});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    ASSERT_EQ(0, run({"modbus", "unidade", "74140", "3"}).exitCode);
    ASSERT_EQ(0, run({"modbus", "unidade", "0064014", "4"}).exitCode);
    r = run({"show"});
    for (const char* line : {"modbus-ativo: on", "modbus-porta: 1503", "modbus-endereco: 127.0.0.1",
                             "modbus-clientes: 10.0.0.0/24,192.168.1.5", "modbus-escrita: on",
                             "modbus-max-conexoes: 8", "modbus-float-invertido: off",
                             "modbus-unidades: 0064014=4, 0074140=3"})
        EXPECT_TRUE(r.out.contains(QLatin1String(line) + '\n')) << line << "\n"
                                                                << r.out.toStdString();
    const QString before = r.out;
    // Refused: ports 0 and 70000, a name instead of an address, a /33 mask, "sim" instead of
    // on/off, zero connections, an unknown option beside a valid one, units 0 and 248, a unit
    // another module already has, and a non-numeric serial.
    const QStringList bad[] = {
        {"modbus"},
        {"modbus", "--porta", "0"},
        {"modbus", "--porta", "70000"},
        {"modbus", "--endereco", "servidor"},
        {"modbus", "--clientes", "10.0.0.0/33"},
        {"modbus", "--escrita", "sim"},
        {"modbus", "--max-conexoes", "0"},
        {"modbus", "--ativo", "on", "--bogus", "1"},
        {"modbus", "unidade", "74140", "0"},
        {"modbus", "unidade", "74140", "248"},
        {"modbus", "unidade", "0064014", "3"}, // the Vica's
        {"modbus", "unidade", "abc", "5"},
    };
    for (const QStringList& args : bad) {
        r = run(args);
        EXPECT_EQ(2, r.exitCode) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("erro")) << r.err.toStdString();
    }
    // After all the refusals, show must print exactly what it printed before them.
    EXPECT_EQ(run({"show"}).out, before);
}
