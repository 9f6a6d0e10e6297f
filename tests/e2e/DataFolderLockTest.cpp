// One panel per data folder: a second start on the same folder leaves at once, saying who holds
// it, while the first keeps working; a killed panel leaves no stale lock; panels on two folders
// run side by side.
#include "core/ConfigRecord.h"
#include "core/TableConnection.h"
#include "net/NetError.h"
#include "net/TcpStream.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/stat.h>

using namespace telvara;
using namespace std::chrono_literals;

namespace {

// A data folder with its own port, and the panels started on it.
struct Station {
    // The data folder; the database is Orvanel/Bd and its lock file Orvanel/Bd.lock inside it.
    QTemporaryDir root;
    std::uint16_t port = test::freePort();
    // Each QProcess is held by pointer, so the reference start() returns stays valid as later
    // starts grow the vector.
    std::vector<std::unique_ptr<QProcess>> panels;

    // Writes the station's port into the settings before any panel is started on the folder.
    Station() {
        TableConnection bd;
        bd.open(root.filePath("Orvanel/Bd"), "Bd_Valores");
        ConfigRecord cfg(bd.table());
        cfg.createIfMissing();
        cfg.setPortaAndIPSuperv(QString::number(port), "");
    }
    // Kills any panel still running, waiting up to 5 s each, so a failed test leaves no process
    // holding the folder.
    ~Station() {
        for (auto& p : panels)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }
    // The toolkit's platform given as an option, not in the environment: the panel leaves it to
    // the toolkit.
    QProcess& start() {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TELVARA_ROOT", root.path());
        // With the variable removed, only the -platform option below chooses the toolkit's
        // platform.
        env.remove("QT_QPA_PLATFORM");
        env.remove("JOURNAL_STREAM");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(root.path());
        // Returns without waiting; each caller waits for the start or the end itself.
        p->start(TELVARA_PANEL_EXE, {"-platform", "offscreen"});
        panels.push_back(std::move(p));
        return *panels.back();
    }
    // A connection accepted within 200 ms means a panel is serving this station's port; the stream
    // is dropped at once.
    bool listening() const {
        try {
            net::TcpStream::connect("127.0.0.1", port, 200);
            return true;
        } catch (const net::NetError&) {
            return false;
        }
    }
    // A fresh read-only connection with a 3 s busy wait; `where` is appended as raw SQL text, and
    // -1 means the query returned no row.
    int count(const char* where) {
        SQLite::Database db(root.filePath("Orvanel/Bd").toStdString(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(3000);
        SQLite::Statement q(db, std::string("SELECT count(*) FROM BD_Eventos WHERE ") + where);
        return q.executeStep() ? q.getColumn(0).getInt() : -1;
    }
    // One start event is written by each panel that got the folder, so this counts the panels that
    // really started.
    int starts() { return count("Tipo_evento = 'Software I/O:' AND Nome = 'Iniciado'"); }
};

// exitCode -1 stands for a crash or a panel still running after the wait.
struct Finished {
    int exitCode;
    QString err;
};

// Waits up to 20 s; standard error is read only once the process has ended, so it holds everything
// it wrote.
Finished waitForEnd(QProcess& p) {
    if (!p.waitForFinished(20000))
        return {-1, "still running"};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace

TEST(DataFolderLock, SecondPanelLeavesSayingWhoHoldsTheFolderAndTheFirstKeepsWriting) {
    Station s;
    QProcess& first = s.start();
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(test::eventually([&] { return s.listening(); }, 20s, 100ms));
    // Exactly one start event and an open port before any second panel is tried.
    ASSERT_TRUE(test::eventually([&] { return s.starts() == 1; }, 10s, 100ms));

    QProcess modsim;
    modsim.start(TELVARA_MODSIM_EXE, {"--port", QString::number(s.port), "--module", "lira:00031",
                                      "--inputs", "toggle:300"});
    ASSERT_TRUE(modsim.waitForStarted(5000));
    const auto moduleEvents = [&] {
        return s.count("Ns_causador = '0003112'");
    };
    EXPECT_TRUE(test::eventually([&] { return moduleEvents() > 0; }, 20s, 200ms))
        << "the first panel never wrote the module's events";

    const QDir orvanel(s.root.filePath("Orvanel"));
    // Listing of the folder's files, taken so the refused starts can be shown to leave no file
    // behind.
    const QStringList filesBefore = orvanel.entryList(QDir::Files);
    // Two attempts show that the refusal repeats rather than happening once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QProcess& second = s.start();
        const Finished end = waitForEnd(second);
        EXPECT_NE(0, end.exitCode);
        // The message must open with the error, name the first panel's process number and give the
        // database path.
        EXPECT_TRUE(end.err.startsWith("telvara-panel: erro: Outro painel já está aberto"))
            << end.err.toStdString();
        EXPECT_TRUE(end.err.contains(QString("(processo %1)").arg(first.processId())))
            << end.err.toStdString();
        EXPECT_TRUE(end.err.contains(s.root.filePath("Orvanel/Bd"))) << end.err.toStdString();
    }
    EXPECT_EQ(1, s.starts()) << "the second panel wrote a start event";
    EXPECT_EQ(filesBefore, orvanel.entryList(QDir::Files));
    EXPECT_EQ(QProcess::Running, first.state());
    // New events after the refusals show the first panel kept writing.
    const int before = moduleEvents();
    EXPECT_TRUE(test::eventually([&] { return moduleEvents() > before; }, 10s, 200ms))
        << "the first panel stopped writing events";

    // A crash leaves the lock file but not the lock: the next start takes it at once.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    // After SIGKILL the lock file stays on disk, yet the next start must get the folder.
    first.waitForFinished(5000);
    QProcess& next = s.start();
    EXPECT_TRUE(test::eventually([&] { return s.starts() == 2; }, 20s, 100ms))
        << "the panel after the crash did not start";
    // Events beyond before + 1 show the panel after the crash writes the module's changes.
    EXPECT_TRUE(test::eventually([&] { return moduleEvents() > before + 1; }, 20s, 200ms));
    // The simulator is stopped first so the shutdown below runs with no module connected.
    modsim.kill();
    modsim.waitForFinished(5000);
    ::kill(static_cast<pid_t>(next.processId()), SIGTERM);
    const Finished end = waitForEnd(next);
    EXPECT_EQ(0, end.exitCode) << end.err.toStdString();
    // A clean shutdown writes no line containing "erro:".
    EXPECT_FALSE(end.err.contains("erro:")) << end.err.toStdString();
}

// The lock file deleted while a panel runs (a cleaning script, an operator) lets no second panel
// in, and the first makes the file again with its number.
TEST(DataFolderLock, DeletedLockFileLetsNoSecondPanelIn) {
    Station s;
    QProcess& first = s.start();
    ASSERT_TRUE(test::eventually([&] { return s.starts() == 1; }, 20s, 100ms));
    const QString lockFile = s.root.filePath("Orvanel/Bd.lock");
    // The lock file is removed while the first panel holds the folder.
    ASSERT_TRUE(QFile::remove(lockFile));
    // Even with the file gone, a second start must be refused and write no start event.
    QProcess& second = s.start();
    const Finished end = waitForEnd(second);
    EXPECT_NE(0, end.exitCode);
    EXPECT_TRUE(end.err.startsWith("telvara-panel: erro: Outro painel já está aberto"))
        << end.err.toStdString();
    EXPECT_EQ(1, s.starts()) << "the second panel wrote a start event";
    // The first panel must write the file again with its own process number as the first line;
    // trimmed() drops the line break.
    EXPECT_TRUE(test::eventually(
        [&] {
            QFile f(lockFile);
            return f.open(QIODevice::ReadOnly) &&
                   f.readLine().trimmed() == QByteArray::number(first.processId());
        },
        10s, 100ms))
        << "the lock file was not made again";
    // A start once the file is back: refused, naming the holder.
    QProcess& third = s.start();
    // A start after the file is back is refused and names the first panel.
    const Finished end3 = waitForEnd(third);
    EXPECT_NE(0, end3.exitCode);
    EXPECT_TRUE(end3.err.contains(QString("(processo %1)").arg(first.processId())))
        << end3.err.toStdString();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    EXPECT_EQ(0, waitForEnd(first).exitCode);
}

TEST(DataFolderLock, PanelsOnTwoFoldersRunSideBySide) {
    // Two stations: separate folders, separate ports.
    Station a, b;
    QProcess& pa = a.start();
    QProcess& pb = b.start();
    EXPECT_TRUE(test::eventually([&] { return a.listening() && b.listening(); }, 20s, 100ms));
    EXPECT_TRUE(test::eventually([&] { return a.starts() == 1 && b.starts() == 1; }, 10s, 100ms));
    // Each panel must end with code 0 on SIGTERM.
    for (QProcess* p : {&pa, &pb}) {
        ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
        EXPECT_EQ(0, waitForEnd(*p).exitCode);
    }
}

// A database that others may read is said once, as a warning, and left as it is.
TEST(DataFolderLock, DatabaseReadableByOthersIsWarnedOnceAndKept) {
    Station s;
    const QByteArray file = QFile::encodeName(s.root.filePath("Orvanel/Bd"));
    // 0644 lets other users read the database file.
    ASSERT_EQ(0, ::chmod(file.constData(), 0644));
    QProcess& p = s.start();
    ASSERT_TRUE(test::eventually([&] { return s.starts() == 1; }, 20s, 100ms));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const Finished end = waitForEnd(p);
    EXPECT_EQ(0, end.exitCode);
    // Exactly one occurrence: the warning is given once, not repeated.
    EXPECT_EQ(1, end.err.count("pode ser lido por outros usuários")) << end.err.toStdString();
    // The warning is the first thing written to standard error.
    EXPECT_TRUE(end.err.startsWith("telvara-panel: aviso: O banco de dados"))
        << end.err.toStdString();
    struct stat st {};
    ASSERT_EQ(0, ::stat(file.constData(), &st));
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits; still 0644 means
    // the panel left the mode as it was.
    EXPECT_EQ(0644u, st.st_mode & 07777);
}
