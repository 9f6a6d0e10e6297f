/*
 * Runs the password tool as a child process against a temporary data folder of the test's own.
 * runTool hands the folder to the child through TELVARA_ROOT, writes any given input, closes
 * standard input and waits at most ten seconds. The tests then read the stored configuration and
 * the Auditoria rows straight from the folder's database. They check that the password is set from
 * an argument or from standard input, that empty input is refused and that a damaged database is
 * reported.
 */
#include "support/ChildProcess.h"
#include "support/DataFolder.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"

#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace telvara;

namespace {

struct ToolRun {
    int exitCode;
    QString out;
    QString err;
};

// Never throws. A child that does not start or does not finish comes back as exit code -1 with the
// reason in err, so each ASSERT_EQ on exitCode prints why.
ToolRun runTool(const test::DataFolder& data, const QStringList& args,
                const QByteArray& input = {}) {
    test::ChildProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TELVARA_ROOT"), data.root());
    p.setProcessEnvironment(env);
    if (!p.launch(QStringLiteral(TELVARA_SENHA_EXE), args))
        return {-1, {}, QStringLiteral("not started")};
    p.write(input);
    // Closing standard input gives the tool end of input. A tool reading its password from
    // standard input would otherwise wait until the ten-second limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000))
        return {-1, {}, QStringLiteral("timed out")};
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace

TEST(PasswordTool, SetsThePasswordOnANewMachineAndLaterFromStandardInput) {
    test::DataFolder data;
    // The folder starts empty because nothing here calls configure, so this first run must create
    // the database and its configuration record itself.
    ToolRun r = runTool(data, {QStringLiteral("segredo 1")});
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    ConfigValues v = data.configuration();
    EXPECT_EQ(QStringLiteral("segredo 1"), v.Senha_software);
    EXPECT_EQ(QStringLiteral("5000"), v.Porta); // the rest keeps its creation values
    EXPECT_EQ(1, v.Ultimo_indice_registrado);

    // The "\r\n" must be stripped: the stored password is "outra", with no line end.
    r = runTool(data, {}, "outra\r\n");
    ASSERT_EQ(0, r.exitCode) << r.err.toStdString();
    EXPECT_EQ(QStringLiteral("outra"), data.configuration().Senha_software);

    // A bare line end counts as an empty password. The tool exits 1 with a message containing
    // "vazia" and leaves the stored password as it was.
    r = runTool(data, {}, "\n");
    EXPECT_EQ(1, r.exitCode);
    EXPECT_TRUE(r.err.contains(QStringLiteral("vazia")));
    EXPECT_EQ(QStringLiteral("outra"), data.configuration().Senha_software);

    // Each change is in the audit trail, never the password.
    EXPECT_EQ((std::vector<QStringList>{{"senha do software", "alterada"},
                                        {"senha do software", "alterada"}}),
              test::sqlRows(data.database(), "SELECT Acao, Detalhe FROM Auditoria ORDER BY Id"));
}

TEST(PasswordTool, ReportsADamagedDatabase) {
    test::DataFolder data;
    // QFile does not create folders, so the Orvanel folder is made first. The file then holds 100
    // copies of a plain text in place of a SQLite database.
    QDir(data.root()).mkpath(QStringLiteral("Orvanel"));
    QFile f(data.database());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("isto não é um banco").repeated(100));
    f.close();
    const ToolRun r = runTool(data, {QStringLiteral("x")});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_TRUE(r.err.contains(QStringLiteral("não é um banco de dados SQLite")))
        << r.err.toStdString();
}
