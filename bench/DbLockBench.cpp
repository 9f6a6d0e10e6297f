// The real panel while another program holds its database. Two runs:
//  1. 20 simulated modules toggle an input once a second; after a warm-up another connection
//     holds BEGIN EXCLUSIVE for 30 s. Measured: the window's thread's longest time away from its
//     event loop (sampled from /proc every millisecond), the largest gap between supervisory
//     frames, "Conexão"/"OFF" events (false disconnections), and after the release whether every
//     input change was stored, in order, with the second in which it was sent.
//  2. The same modules, a lock that would last 100 s, SIGTERM 10 s into it: the time to exit; then
//     a second start, and whether every change of the run is in the database in order.
// Prints each figure with its target, met or missed. Not a test: started by bench/db-lock.
#include "BenchOptions.h"
#include "support/DataFolder.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <thread>

using namespace telvara;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kModules = 20;

struct Change {
    QDateTime sentAt; // when the bench read the simulator's line: a few ms after the send
    QString state;
};

using Key = std::pair<QString, int>; // serial number, input

struct Figures {
    std::chrono::milliseconds longestStall{};
    std::chrono::milliseconds largestSupervGap{};
    int falseDisconnections = 0;
    int changesSent = 0;
    int changesStored = 0;
    int inputsOutOfOrder = 0;
    int numberingGaps = 0;
    int latestSeconds = 0; // stored second minus the sent second, largest
};

// Samples what the window's thread (the process's main thread) is doing and keeps the longest
// stretch in which it was never seen waiting in its event loop's poll.
class StallSampler {
public:
    explicit StallSampler(qint64 pid)
        : pid_(pid)
        , thread_([this] { run(); }) {}
    ~StallSampler() {
        stop_ = true;
        thread_.join();
    }
    void reset() { reset_ = true; }
    std::chrono::milliseconds longest() const { return std::chrono::milliseconds(longestMs_); }

private:
    void run() {
        const std::string path =
            "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/syscall";
        Clock::time_point lastIdle = Clock::now();
        while (!stop_) {
            if (reset_.exchange(false)) {
                longestMs_ = 0;
                lastIdle = Clock::now();
            }
            char buffer[64] = {};
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
                std::fclose(f);
                buffer[n] = 0;
            }
            const long call = std::strtol(buffer, nullptr, 10);
            const auto now = Clock::now();
            // poll and ppoll: the event loop waiting for work.
            const bool idle = (call == 7 || call == 271) && buffer[0] != 'r';
            if (idle)
                lastIdle = now;
            const auto away =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastIdle).count();
            if (away > longestMs_)
                longestMs_ = away;
            std::this_thread::sleep_for(1ms);
        }
    }

    qint64 pid_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reset_{false};
    std::atomic<long> longestMs_{0};
    std::thread thread_;
};

class Run {
public:
    Run() {
        data.configure({.porta = QString::number(port), .ipSuperv = QStringLiteral("127.0.0.1")});
    }
    ~Run() {
        modsim.end();
        panel.end();
        listener.end();
    }

    bool start(bool withListener) {
        if (withListener) {
            listener.setProcessChannelMode(QProcess::SeparateChannels);
            if (!listener.launch(QStringLiteral(SUPERV_LISTEN_EXE), {"--port", "5100"}) ||
                !listener.waitForError(QStringLiteral("listening"), 5s)) {
                std::printf("the supervisory listener could not take port 5100\n");
                return false;
            }
        }
        if (!startPanel())
            return false;
        modsim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!modsim.launch(QStringLiteral(MODSIM_EXE), port,
                           {"--module", "lira", "--count", QString::number(kModules), "--inputs",
                            "toggle:1000"},
                           250))
            return false;
        pumpFor(8s);
        return true;
    }
    bool startPanel() {
        return panel.launch(QStringLiteral(PANEL_EXE), data,
                            {.workingFolder = QStringLiteral(ASSETS_DIR)});
    }

    // Reads both programs' output for a while, stamping each line as it is read.
    void pumpFor(std::chrono::milliseconds span) {
        const auto end = Clock::now() + span;
        do {
            modsim.waitForReadyRead(5);
            while (modsim.canReadLine())
                take(QJsonDocument::fromJson(modsim.readLine()).object());
            if (listener.state() == QProcess::Running) {
                listener.waitForReadyRead(1);
                while (listener.canReadLine()) {
                    listener.readLine();
                    const auto now = Clock::now();
                    if (lastFrame_ != Clock::time_point{} && measuringGaps)
                        largestGap = std::max(largestGap,
                                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  now - lastFrame_));
                    lastFrame_ = now;
                }
            }
        } while (Clock::now() < end);
    }

    Figures figures() {
        Figures f;
        f.largestSupervGap = largestGap;
        std::map<Key, QStringList> stored;
        std::map<Key, std::vector<QDateTime>> storedAt;
        const auto rows = test::sqlRows(data.database(),
                                        "SELECT Indice, Tipo_evento, Descricao, Ns_causador, "
                                        "Data_evento, Hora_evento FROM BD_Eventos ORDER BY rowid");
        for (size_t p = 0; p < rows.size(); ++p) {
            const QStringList& r = rows[p];
            f.numberingGaps += r[0].toInt() != int(p) + 1 ? 1 : 0;
            if (r[1].startsWith("Conexão") && r[2] == "OFF")
                ++f.falseDisconnections;
            if (!r[1].startsWith("Entrada I/O:"))
                continue;
            // The module's number is its serial number followed by its model's two-digit code.
            const Key key{r[3].chopped(2), r[1].mid(12).toInt()};
            stored[key] << r[2];
            storedAt[key].push_back(
                QDateTime::fromString(r[4] + ' ' + r[5], QStringLiteral("dd/MM/yyyy HH:mm:ss")));
            ++f.changesStored;
        }
        // Each input's stored states must be the sent ones, in order, but for changes the panel
        // could not see: before its first answer and in the simulator's last frame.
        for (const auto& [key, sent] : changes) {
            f.changesSent += int(sent.size());
            const QStringList& got = stored[key];
            const auto n = qsizetype(sent.size());
            bool matched = false;
            for (qsizetype a = 0; a + got.size() <= n && !matched; ++a) {
                if (a > 1 || n - a - got.size() > 1)
                    continue;
                bool same = true;
                for (qsizetype i = 0; i < got.size() && same; ++i)
                    same = sent[size_t(a + i)].state == got[i];
                if (!same)
                    continue;
                matched = true;
                for (qsizetype i = 0; i < got.size(); ++i) {
                    const QDateTime sentSecond = sent[size_t(a + i)].sentAt.addMSecs(
                        -sent[size_t(a + i)].sentAt.time().msec());
                    f.latestSeconds =
                        std::max<int>(f.latestSeconds,
                                      int(std::abs(sentSecond.secsTo(storedAt[key][size_t(i)]))));
                }
            }
            if (!matched && f.inputsOutOfOrder++ == 0)
                std::printf("  first input not matched: module %s input %d, %lld sent, %lld "
                            "stored (of %zu inputs stored)\n",
                            qPrintable(key.first), key.second, static_cast<long long>(n),
                            static_cast<long long>(got.size()), stored.size());
        }
        return f;
    }

    void stopModules() {
        modsim.terminate();
        pumpFor(1s);
        modsim.waitForFinished(5000);
    }

    test::DataFolder data;
    std::uint16_t port = test::freePort();
    test::PanelProgram panel;
    test::SimulatorProgram modsim;
    test::ChildProcess listener;
    bool measuringGaps = false;
    std::chrono::milliseconds largestGap{};

private:
    void take(const QJsonObject& o) {
        if (o["dir"] != "tx")
            return;
        const QString serial = o["serial"].toString();
        const QString inputs = o["inputs"].toString();
        QString& last = lastInputs_[serial];
        for (int i = 0; i < inputs.size() && i < last.size(); ++i)
            if (inputs[i] != last[i])
                changes[{serial, i + 1}].push_back(
                    {QDateTime::currentDateTime(), inputs[i] == '1' ? "ON" : "OFF"});
        last = inputs;
    }

    std::map<QString, QString> lastInputs_;
    std::map<Key, std::vector<Change>> changes;
    Clock::time_point lastFrame_{};
};

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

bool lockedThirtySeconds() {
    Run run;
    if (!run.start(true))
        return false;
    StallSampler sampler(run.panel.processId());
    run.measuringGaps = true;
    run.pumpFor(5s);
    const auto before = sampler.longest();
    sampler.reset();
    {
        SQLite::Database other(run.data.database().toStdString(), SQLite::OPEN_READWRITE);
        other.setBusyTimeout(3000);
        other.exec("BEGIN EXCLUSIVE");
        run.pumpFor(30s);
        other.exec("COMMIT");
    }
    const auto locked = sampler.longest();
    run.pumpFor(10s);
    run.stopModules();
    run.pumpFor(2s);
    if (!run.panel.stop(20s))
        std::printf("the panel did not end on SIGTERM\n");
    Figures f = run.figures();
    f.longestStall = locked;
    std::printf("30 s lock, %d modules toggling an input once a second\n", kModules);
    std::printf("  window's thread away from its event loop, longest: %lld ms before the lock, "
                "%lld ms during it (target <= 50 ms): %s\n",
                static_cast<long long>(before.count()),
                static_cast<long long>(f.longestStall.count()), verdict(f.longestStall <= 50ms));
    std::printf("  supervisory frames, largest gap: %.2f s (target <= 2.5 s): %s\n",
                double(f.largestSupervGap.count()) / 1000, verdict(f.largestSupervGap <= 2500ms));
    std::printf("  false disconnections: %d (target 0): %s\n", f.falseDisconnections,
                verdict(f.falseDisconnections == 0));
    std::printf("  input changes: %d sent, %d stored; inputs out of order or missing: %d; "
                "numbering gaps: %d: %s\n",
                f.changesSent, f.changesStored, f.inputsOutOfOrder, f.numberingGaps,
                verdict(f.inputsOutOfOrder == 0 && f.numberingGaps == 0 && f.changesStored > 0));
    std::printf("  stored time against the second it was sent, largest difference: %d s "
                "(target <= 1 s): %s\n",
                f.latestSeconds, verdict(f.latestSeconds <= 1));
    return true;
}

bool sigtermDuringALongLock() {
    Run run;
    if (!run.start(false))
        return false;
    std::chrono::milliseconds took{};
    {
        SQLite::Database other(run.data.database().toStdString(), SQLite::OPEN_READWRITE);
        other.setBusyTimeout(3000);
        other.exec("BEGIN EXCLUSIVE");
        run.pumpFor(10s);
        run.stopModules();
        const auto sent = Clock::now();
        ::kill(pid_t(run.panel.processId()), SIGTERM);
        // The lock would last 100 s: the panel must not wait for it.
        const bool ended = run.panel.waitForFinished(95000);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        if (!ended)
            std::printf("the panel did not end within 95 s of SIGTERM\n");
        other.exec("COMMIT");
    }
    const QString recovery = run.data.database() + ".pendentes";
    const bool recoveryLeft = QFile::exists(recovery);
    if (!run.startPanel())
        return false;
    for (int i = 0; i < 150 && QFile::exists(recovery); ++i)
        std::this_thread::sleep_for(100ms);
    if (!run.panel.stop(20s))
        std::printf("the second start did not end on SIGTERM\n");
    const Figures f = run.figures();
    std::printf("SIGTERM 10 s into a 100 s lock\n");
    std::printf("  exit after SIGTERM: %.2f s (target <= 5 s): %s\n", double(took.count()) / 1000,
                verdict(took <= 5s));
    std::printf("  recovery file left for the next start: %s; taken by it: %s\n",
                recoveryLeft ? "yes" : "no", QFile::exists(recovery) ? "no" : "yes");
    std::printf("  input changes: %d sent, %d stored after the next start; inputs out of order or "
                "missing: %d; numbering gaps: %d: %s\n",
                f.changesSent, f.changesStored, f.inputsOutOfOrder, f.numberingGaps,
                verdict(f.inputsOutOfOrder == 0 && f.numberingGaps == 0 && f.changesStored > 0));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (const int exit = telvara::bench::readOptions(
            argc, argv,
            "usage: db-lock-bench\n"
            "\n"
            "The real panel with 20 simulated modules while another connection holds its\n"
            "database: 30 s locked, then SIGTERM during a 100 s lock. About 2 minutes; takes\n"
            "port 5100 for the supervisory receiver.\n"
            "  -h, --help   this text\n",
            {});
        exit >= 0)
        return exit;
    QCoreApplication app(argc, argv);
    std::printf("db-lock-bench: the panel with %d simulated modules on loopback, database held by "
                "another connection\n\n",
                kModules);
    const bool first = lockedThirtySeconds();
    std::printf("\n");
    const bool second = sigtermDuringALongLock();
    return first && second ? 0 : 1;
}
