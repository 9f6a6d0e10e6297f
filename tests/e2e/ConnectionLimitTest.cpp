// The real telvara-panel, offscreen, on a 1024-descriptor limit while 1100 connections arrive:
// the connections beyond its limit are refused, and a module that toggles its inputs is still
// answered and its events still reach the database.
#include "core/ConfigRecord.h"
#include "core/TableConnection.h"
#include "net/NetError.h"
#include "net/TcpStream.h"
#include "support/FreePort.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace telvara;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

class ConnectionLimit : public ::testing::Test {
protected:
    // Temporary folder handed to the panel as TELVARA_ROOT; the database both the setup and
    // moduleEvents open lives at Orvanel/Bd inside it.
    QTemporaryDir root;
    // Picked once per test; the same number is written into the panel's settings and passed to the
    // simulator.
    std::uint16_t port = test::freePort();
    QProcess panel, modsim;
    // Running total of the simulator's idle answers; simulator output lines are consumed as they
    // are read, so the count must accumulate here across calls.
    int answers = 0;

    // Stops the simulator before the panel, waiting up to 5 s each, so neither child outlives a
    // failed test.
    void TearDown() override {
        for (QProcess* p : {&modsim, &panel})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }

    // Answers the simulated module got so far.
    int moduleAnswers() {
        // waitForReadyRead(0) pulls in whatever the simulator has already written without
        // blocking, so the loop ends as soon as no further line is available.
        while (modsim.canReadLine() || modsim.waitForReadyRead(0))
            while (modsim.canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(modsim.readLine()).object();
                // Only received frames with result "idle" count; the boolean adds 1 or 0, and a
                // line that does not parse gives an empty object and adds nothing.
                answers += o["dir"] == "rx" && o["result"] == "idle";
            }
        return answers;
    }
    // Needs at least four answers beyond the count at entry (from 10, true once 14 are seen),
    // checked in 100 ms waits until the limit passes.
    bool moreAnswersWithin(std::chrono::milliseconds limit) {
        const int before = moduleAnswers();
        const auto end = Steady::now() + limit;
        while (Steady::now() < end) {
            modsim.waitForReadyRead(100);
            if (moduleAnswers() > before + 3)
                return true;
        }
        return false;
    }
    int moduleEvents() {
        // A fresh read-only connection each call, with a 3 s busy wait so a write in progress by
        // the panel delays the count instead of failing it.
        SQLite::Database db(root.filePath("Orvanel/Bd").toStdString(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(3000);
        SQLite::Statement q(db, "SELECT count(*) FROM BD_Eventos WHERE Ns_causador = '0007712'");
        // -1 when the query yields no row.
        return q.executeStep() ? q.getColumn(0).getInt() : -1;
    }
    // Polls every 200 ms; a single new event is enough.
    bool moreEventsWithin(std::chrono::milliseconds limit) {
        const int before = moduleEvents();
        const auto end = Steady::now() + limit;
        while (Steady::now() < end) {
            std::this_thread::sleep_for(200ms);
            if (moduleEvents() > before)
                return true;
        }
        return false;
    }
};

} // namespace

TEST_F(ConnectionLimit,
       ElevenHundredConnectionsOnAThousandDescriptorsLeaveDatabaseAndModuleWorking) {
    {
        // The inner scope closes this connection before the panel is started.
        TableConnection bd;
        bd.open(root.filePath("Orvanel/Bd"), "Bd_Valores");
        ConfigRecord cfg(bd.table());
        cfg.createIfMissing();
        cfg.setPortaAndIPSuperv(QString::number(port), "");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TELVARA_ROOT", root.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    panel.setProcessEnvironment(env);
    panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child before the panel starts; soft and hard limit are both 1024, so the panel
    // cannot raise its own limit.
    panel.setChildProcessModifier([] {
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    panel.start(TELVARA_PANEL_EXE, {});
    ASSERT_TRUE(panel.waitForStarted(5000));

    modsim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    modsim.start(TELVARA_MODSIM_EXE, {"--port", QString::number(port), "--module", "lira:00077",
                                      "--interval", "100", "--inputs", "toggle:300", "--log-json"});
    ASSERT_TRUE(modsim.waitForStarted(5000));
    // Both checks set a working baseline before the flood, so a later failure is due to the flood.
    ASSERT_TRUE(moreAnswersWithin(20s)) << "the module was never answered";
    ASSERT_TRUE(moreEventsWithin(10s)) << "its input changes were never written";

    // More connections than the panel has descriptors, from many loopback addresses.
    std::vector<std::unique_ptr<net::TcpStream>> flood;
    int refused = 0;
    for (int k = 0; k < 1100; ++k) {
        net::StreamOptions o;
        o.sourceAddress = "127.0.1." + std::to_string(1 + k % 250);
        try {
            flood.push_back(net::TcpStream::connect("127.0.0.1", port, 1000, o));
        } catch (const net::NetError&) {
            ++refused; // the listen queue was full for a moment
        }
    }
    // More than 1024 accepted connections means the panel's descriptor limit was really exceeded.
    ASSERT_GT(flood.size(), 1024u);

    EXPECT_TRUE(moreAnswersWithin(10s)) << "the module went unanswered";
    EXPECT_TRUE(moreEventsWithin(10s)) << "the database stopped taking events";
    // Those beyond the limit were closed by the panel.
    int ended = 0;
    std::array<std::uint8_t, 64> buffer{};
    for (auto& c : flood) {
        try {
            // A connection the panel has closed makes the read throw NetError, which is what
            // counts it as ended.
            c->read(buffer, 0);
        } catch (const net::NetError&) {
            ++ended;
        }
    }
    // At least 77 ended: more than the 1100 - 1024 = 76 connections beyond the limit.
    EXPECT_GT(ended, 1100 - 1024);
    // Closes every flood connection before the shutdown is checked.
    flood.clear();

    ::kill(static_cast<pid_t>(panel.processId()), SIGTERM);
    // Even after the flood, SIGTERM must end the panel normally with code 0 within 10 s.
    ASSERT_TRUE(panel.waitForFinished(10000));
    EXPECT_EQ(QProcess::NormalExit, panel.exitStatus());
    EXPECT_EQ(0, panel.exitCode());
}
