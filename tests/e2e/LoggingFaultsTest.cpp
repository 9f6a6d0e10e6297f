// telvara-panel under database faults, one simulated module switching an input every 100 ms:
// whatever the fault, every input change ends up in BD_Eventos, in order, numbered without gaps.
#include "support/DataFolder.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/QtPrinters.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"

#include <QFile>
#include <QJsonObject>
#include <QStringDecoder>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <sys/resource.h>

using namespace telvara;
using namespace std::chrono_literals;

namespace {

struct Change {
    qint64 ms; // since the simulator started
    QString state;
};

struct Stored {
    int indice;
    QString tipo, descricao;
};

class LoggingFaults : public ::testing::Test {
protected:
    test::DataFolder data;
    QString dbPath = data.database();
    std::uint16_t port = test::freePort();
    test::PanelProgram panel;
    test::SimulatorProgram modsim;
    std::map<int, std::vector<Change>> changes; // by input number, as the simulator sent them
    qint64 firstAnswerMs = -1;
    qint64 lastSentMs = -1;
    QString lastInputs;
    std::function<void(int input, const QString& state)> onChange;
    std::function<void()> onAnswer;

    void SetUp() override { data.configure({.porta = QString::number(port)}); }
    void TearDown() override {
        modsim.end();
        panel.end();
    }

    [[nodiscard]] testing::AssertionResult startPanel(std::function<void()> inChild = {}) {
        return panel.launch(TELVARA_PANEL_EXE, data,
                            {.workingFolder = TELVARA_ASSETS_DIR,
                             .channels = QProcess::ForwardedChannels,
                             .inChild = std::move(inChild)});
    }
    [[nodiscard]] testing::AssertionResult startModule() {
        modsim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        return modsim.launch(TELVARA_MODSIM_EXE, port,
                             {"--module", "sela:00001", "--inputs", "toggle:100"}, 50);
    }

    // What the simulator logged: the input changes it sent and the panel's answers.
    void take(const QJsonObject& o) {
        const qint64 ms = o["t_ms"].toInteger();
        if (o["dir"] == "rx") {
            if (firstAnswerMs < 0)
                firstAnswerMs = ms;
            if (onAnswer)
                onAnswer();
            return;
        }
        lastSentMs = ms;
        const QString inputs = o["inputs"].toString();
        for (int i = 0; i < inputs.size() && i < lastInputs.size(); ++i)
            if (inputs[i] != lastInputs[i]) {
                const QString state = inputs[i] == '1' ? "ON" : "OFF";
                changes[i + 1].push_back({ms, state});
                if (onChange)
                    onChange(i + 1, state);
            }
        lastInputs = inputs;
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return modsim.readReportsUntil([this](const QJsonObject& o) { take(o); }, done, limit);
    }
    void pumpFor(std::chrono::milliseconds span) {
        pumpUntil([] { return false; }, span);
    }

    std::vector<Stored> storedEvents() {
        std::vector<Stored> rows;
        for (const QStringList& r : test::sqlRows(
                 dbPath, "SELECT Indice, Tipo_evento, Descricao FROM BD_Eventos ORDER BY rowid"))
            rows.push_back({r[0].toInt(), r[1], r[2]});
        return rows;
    }
    std::size_t storedInputEvents() {
        std::size_t n = 0;
        for (const Stored& s : storedEvents())
            n += s.tipo.startsWith("Entrada") ? 1 : 0;
        return n;
    }
    std::size_t sentChanges() const {
        std::size_t n = 0;
        for (const auto& [input, list] : changes)
            n += list.size();
        return n;
    }
    // Waits until the panel is serving the module and logging its changes.
    void waitForLogging() {
        ASSERT_TRUE(pumpUntil([&] { return firstAnswerMs >= 0; }, 20s)) << "no answer";
        pumpFor(1s);
        ASSERT_TRUE(pumpUntil([&] { return storedInputEvents() >= 3; }, 10s));
    }

    void stopModule() {
        modsim.terminate();
        pumpUntil([&] { return modsim.state() == QProcess::NotRunning; }, 5s);
        modsim.waitForFinished(5000);
        pumpFor(0ms); // what it wrote last
    }
    void stopPanel() {
        ASSERT_TRUE(panel.stop(20s)) << "SIGTERM did not end the panel";
        EXPECT_EQ(QProcess::NormalExit, panel.exitStatus());
        EXPECT_EQ(0, panel.exitCode());
    }

    // After the run: records numbered 1, 2, ... in storage order, the start event first, and for
    // every input the states the simulator sent, each once and in order. Only changes the panel
    // could not see may be missing: those before it had the module's first states, and those of
    // the frame that the simulator sent as it ended.
    void expectEveryChangeStoredInOrder() {
        const std::vector<Stored> rows = storedEvents();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ("Software I/O:", rows[0].tipo);
        std::map<int, QStringList> stored;
        for (std::size_t p = 0; p < rows.size(); ++p) {
            ASSERT_EQ(static_cast<int>(p) + 1, rows[p].indice) << "gap or disorder at " << p + 1;
            if (rows[p].tipo.startsWith("Entrada I/O:"))
                stored[rows[p].tipo.mid(12).toInt()] << rows[p].descricao;
        }
        ASSERT_FALSE(changes.empty());
        for (const auto& [input, sent] : changes) {
            SCOPED_TRACE(input);
            const QStringList& got = stored[input];
            const auto n = static_cast<qsizetype>(sent.size());
            qsizetype early = 0, late = 0;
            for (const Change& c : sent) {
                early += c.ms <= firstAnswerMs + 200 ? 1 : 0;
                late += c.ms >= lastSentMs ? 1 : 0;
            }
            bool matched = false;
            for (qsizetype b = 0; b <= late && !matched; ++b) {
                const qsizetype a = n - b - got.size();
                if (a < 0 || a > early)
                    continue;
                matched = true;
                for (qsizetype i = 0; i < got.size(); ++i)
                    matched = matched && sent[static_cast<std::size_t>(a + i)].state == got[i];
            }
            EXPECT_TRUE(matched) << got.size() << " stored of " << n
                                 << " sent: " << got.join(' ').toStdString();
        }
    }
};

} // namespace

TEST_F(LoggingFaults, LockHeldEightSecondsByAnotherProgramThenReleased) {
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    ASSERT_NO_FATAL_FAILURE(waitForLogging());
    const std::size_t beforeLock = sentChanges();
    {
        SQLite::Database other(dbPath.toStdString(), SQLite::OPEN_READWRITE);
        other.setBusyTimeout(3000);    // the panel may be in the middle of a write
        other.exec("BEGIN EXCLUSIVE"); // readers wait too
        pumpFor(8s);
        other.exec("COMMIT");
    }
    const std::size_t untilRelease = sentChanges();
    ASSERT_GE(untilRelease, beforeLock + 40) << "the module kept switching during the lock";
    EXPECT_TRUE(pumpUntil([&] { return storedInputEvents() + 2 >= untilRelease; }, 15s))
        << "logging did not resume after the lock was released";
    stopModule();
    pumpFor(500ms);
    ASSERT_NO_FATAL_FAILURE(stopPanel());
    ASSERT_NO_FATAL_FAILURE(expectEveryChangeStoredInOrder());
}

// A file-size limit stands for a full disk: no write can extend a file past it, the journal's
// included. Raising it is freeing space.
TEST_F(LoggingFaults, DiskFullFromTheStartThenSpaceFreed) {
    ASSERT_TRUE(startPanel([] {
        struct rlimit full {};
        full.rlim_cur = 4096;
        full.rlim_max = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &full);
        ::signal(SIGXFSZ, SIG_IGN); // a failed write, not a dead process
    }));
    ASSERT_TRUE(startModule());
    ASSERT_TRUE(pumpUntil([&] { return firstAnswerMs >= 0; }, 20s)) << "no answer";
    pumpFor(3s);
    ASSERT_TRUE(storedEvents().empty()) << "the limit did not stop the writes";
    ASSERT_GE(sentChanges(), 20u);

    struct rlimit freed {};
    freed.rlim_cur = RLIM_INFINITY;
    freed.rlim_max = RLIM_INFINITY;
    ASSERT_EQ(0, ::prlimit(static_cast<pid_t>(panel.processId()), RLIMIT_FSIZE, &freed, nullptr));
    const std::size_t untilFreed = sentChanges();
    EXPECT_TRUE(pumpUntil([&] { return storedInputEvents() + 2 >= untilFreed; }, 15s))
        << "logging did not resume after space was freed";
    stopModule();
    pumpFor(500ms);
    ASSERT_NO_FATAL_FAILURE(stopPanel());
    ASSERT_NO_FATAL_FAILURE(expectEveryChangeStoredInOrder());
}

// Shut-down writes what is queued: the change answered just before SIGTERM is stored and
// exported.
TEST_F(LoggingFaults, SigtermRightAfterAnInputChange) {
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    ASSERT_NO_FATAL_FAILURE(waitForLogging());
    int input = 0;
    QString state;
    int answers = 0;
    bool answered = false;
    onChange = [&](int i, const QString& s) {
        if (input == 0) {
            input = i;
            state = s;
        }
    };
    // The second answer after the change: the frame that carried it has surely been handled.
    onAnswer = [&] {
        if (input != 0 && !answered && ++answers == 2) {
            answered = true;
            panel.terminate();
        }
    };
    ASSERT_TRUE(pumpUntil([&] { return answered; }, 5s));
    onChange = {};
    onAnswer = {};
    ASSERT_TRUE(panel.waitForFinished(20000)) << "SIGTERM did not end the panel";
    EXPECT_EQ(0, panel.exitCode());

    const QString tipo = QStringLiteral("Entrada I/O:%1").arg(input);
    int indice = 0;
    QString last;
    for (const Stored& s : storedEvents())
        if (s.tipo == tipo) {
            indice = s.indice;
            last = s.descricao;
        }
    EXPECT_EQ(state, last) << "the last change of input " << input << " was not stored";

    const QStringList exports = data.shutdownReports();
    ASSERT_EQ(1, exports.size());
    QFile f(data.path("Orvanel/Registros/" + exports[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QStringDecoder(QStringDecoder::Latin1)(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\r\n%1-%2-%3-").arg(indice).arg(tipo, state)))
        << text.right(600).toStdString();
}

namespace {

// The system call a thread is in now, from /proc (-1 when it runs or cannot be read).
long currentSyscall(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const long n = f.readLine().split(' ').value(0).toLong(&ok);
    return ok ? n : -1;
}

// Watches the panel's main thread (the window's thread) over a span and returns the longest
// stretch in which every look, but for lone ones a moment apart, found it asleep in a timed sleep,
// which is how SQLite waits for a busy file (the window's event loop waits in poll instead).
std::chrono::milliseconds longestSleep(qint64 pid, const std::function<void()>& pumpOnce,
                                       std::chrono::milliseconds span) {
    constexpr long kNanosleep = 35, kClockNanosleep = 230;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + span;
    Clock::time_point since{}, last{};
    std::chrono::milliseconds longest{0};
    while (Clock::now() < end) {
        const long call = currentSyscall(pid);
        const auto now = Clock::now();
        if (call == kNanosleep || call == kClockNanosleep) {
            // SQLite wakes up between its short sleeps to try the lock again.
            if (last == Clock::time_point{} || now - last > 150ms)
                since = now;
            last = now;
            longest = std::max(longest,
                               std::chrono::duration_cast<std::chrono::milliseconds>(now - since));
        }
        pumpOnce();
    }
    return longest;
}

} // namespace

// Another program holds the database: the window's thread never sleeps on it for long, the
// module keeps being heard (no "Desconectado" is logged), and after the release every change is
// stored in order with the time it was sent.
TEST_F(LoggingFaults, LockedDatabaseNeitherFreezesTheWindowNorDisconnectsTheModule) {
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    waitForLogging();
    std::chrono::milliseconds asleep{};
    {
        SQLite::Database other(dbPath.toStdString(), SQLite::OPEN_READWRITE);
        other.setBusyTimeout(3000);
        other.exec("BEGIN EXCLUSIVE");
        asleep = longestSleep(
            panel.processId(), [&] { pumpFor(10ms); }, 12s);
        other.exec("COMMIT");
    }
    EXPECT_LT(asleep, 1000ms) << "the window's thread waited on the locked file: " << asleep.count()
                              << " ms";
    const std::size_t untilRelease = sentChanges();
    EXPECT_TRUE(pumpUntil([&] { return storedInputEvents() + 2 >= untilRelease; }, 15s));
    stopModule();
    pumpFor(500ms);
    stopPanel();
    expectEveryChangeStoredInOrder();
    for (const Stored& s : storedEvents())
        EXPECT_FALSE(s.tipo.startsWith("Conexão") && s.descricao == "OFF")
            << "a module answered all along was logged as disconnected";
}

// The file is moved away while the panel runs: a new one appears at the path with the
// configuration record, and the changes from then on are stored in it, numbered from 1.
TEST_F(LoggingFaults, DatabaseMovedAwayIsRecreatedAndKeepsLogging) {
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    waitForLogging();
    const std::size_t storedBeforeMove = storedInputEvents();
    ASSERT_TRUE(QFile::rename(dbPath, dbPath + ".velho"));
    EXPECT_TRUE(pumpUntil([&] { return QFile::exists(dbPath) && storedInputEvents() >= 10; }, 20s))
        << "no new database with the changes after the move";
    stopModule();
    pumpFor(500ms);
    stopPanel();
    const std::vector<Stored> rows = storedEvents();
    ASSERT_FALSE(rows.empty());
    for (std::size_t p = 0; p < rows.size(); ++p)
        EXPECT_EQ(static_cast<int>(p) + 1, rows[p].indice);
    // The new file holds what the old one had not stored yet, and nothing that it had.
    EXPECT_GE(sentChanges() - storedBeforeMove + 2, storedInputEvents());
    SQLite::Database db(dbPath.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT Porta, Ultimo_indice_registrado FROM Bd_Valores");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(QString::number(port).toStdString(), q.getColumn(0).getString());
    EXPECT_EQ(static_cast<int>(rows.size()) + 1, q.getColumn(1).getInt());
}

// SIGHUP (a closed terminal, a logout) ends the panel as SIGTERM does: counters saved, export
// written.
TEST_F(LoggingFaults, SighupShutsDownLikeSigterm) {
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    waitForLogging();
    ::kill(static_cast<pid_t>(panel.processId()), SIGHUP);
    ASSERT_TRUE(panel.waitForFinished(20000)) << "SIGHUP did not end the panel";
    EXPECT_EQ(QProcess::NormalExit, panel.exitStatus());
    EXPECT_EQ(0, panel.exitCode());
    EXPECT_EQ(1, QDir(data.path("Orvanel/Registros")).entryList({"Reg_*.txt"}).size());
    const std::vector<Stored> rows = storedEvents();
    SQLite::Database db(dbPath.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT Ultimo_indice_registrado FROM Bd_Valores");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(static_cast<int>(rows.size()) + 1, q.getColumn(0).getInt());
}

// SIGTERM while another program holds the file: the panel still ends, leaving the queue in the
// recovery file and in the export; the next start writes it first, so nothing sent is missing.
TEST_F(LoggingFaults, SigtermDuringALockKeepsTheQueueForTheNextStart) {
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    waitForLogging();
    const QString recovery = dbPath + ".pendentes";
    {
        SQLite::Database other(dbPath.toStdString(), SQLite::OPEN_READWRITE);
        other.setBusyTimeout(3000);
        other.exec("BEGIN EXCLUSIVE");
        pumpFor(3s);
        stopModule();
        ::kill(static_cast<pid_t>(panel.processId()), SIGTERM);
        ASSERT_TRUE(panel.waitForFinished(15000)) << "SIGTERM during a lock did not end the panel";
        EXPECT_EQ(0, panel.exitCode());
        other.exec("COMMIT");
    }
    ASSERT_TRUE(QFile::exists(recovery));
    const QStringList exports =
        QDir(data.path("Orvanel/Registros")).entryList({"Reg_*.txt"}, QDir::Files);
    ASSERT_EQ(1, exports.size());
    QFile f(data.path("Orvanel/Registros/" + exports[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QStringDecoder(QStringDecoder::Latin1)(f.readAll());

    ASSERT_TRUE(startPanel());
    EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(recovery); }, 15s))
        << "the next start did not take the recovery file";
    stopPanel();
    expectEveryChangeStoredInOrder();
    EXPECT_EQ(static_cast<qsizetype>(storedInputEvents()), text.count("-Entrada I/O:"))
        << "the export listed the stored changes and the queued ones";
}
