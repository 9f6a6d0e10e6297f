#include "SimRunner.h"
#include "net/TcpServer.h"
#include "support/Eventually.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace telvara;
using namespace telvara::modsim;
using telvara::test::eventually;
using namespace std::chrono_literals;

namespace {

// A stand-in panel: collects the status frames of every connection and answers each with what
// `answer` returns for it (nothing when empty). It also notes what each connection showed on the
// wire, for the fault tests.
class FakePanel {
public:
    using Clock = std::chrono::steady_clock;
    // (connection number from 1, frame number on that connection from 1) -> answer
    using Answer = std::function<std::string(int connection, int frame)>;

    struct Seen {
        std::string peer;
        std::vector<std::pair<Clock::time_point, QByteArray>> arrivals; // as each read gave them
        int frames = 0;
        QString error; // why the panel ended the connection
        bool closed = false;

        QByteArray bytes() const {
            QByteArray all;
            for (const auto& a : arrivals)
                all += a.second;
            return all;
        }
    };
    using Record = std::map<int, Seen>; // by connection number

    // Waits until pred holds for what was seen so far; false after the time limit.
    bool waitUntil(const std::function<bool(const Record&)>& pred,
                   std::chrono::milliseconds limit = 5s) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limit, [&] { return pred(seen_); });
    }
    Record record() {
        std::lock_guard g(m_);
        return seen_;
    }

    explicit FakePanel(Answer answer, net::ServerLimits limits = {})
        : answer_(std::move(answer))
        , server_(handlers(), std::move(limits)) {
        server_.start(0);
    }
    ~FakePanel() { server_.stop(); }

    std::uint16_t port() const { return server_.boundPort(); }

    // Waits until some frame satisfies pred; returns it, or an empty array after the time limit.
    QByteArray waitForFrame(const std::function<bool(int connection, const QByteArray&)>& pred,
                            std::chrono::milliseconds limit = 5s) {
        std::unique_lock l(m_);
        QByteArray found;
        cv_.wait_for(l, limit, [&] {
            for (const auto& [conn, f] : frames_)
                if (pred(conn, f)) {
                    found = f;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    // What the panel keeps per connection: its number and the frame being cut out of the bytes.
    struct State : net::Connection::Data {
        int connection = 0;
        int frames = 0;
        QByteArray frame;
    };

    net::TcpServer::Handlers handlers() {
        net::TcpServer::Handlers h;
        h.onConnect = [this](net::Connection& c) {
            auto s = std::make_unique<State>();
            {
                std::lock_guard g(m_);
                s->connection = ++connections_;
                seen_[s->connection].peer = c.peerAddress();
            }
            c.data() = std::move(s);
            cv_.notify_all();
        };
        h.onReceive = [this](net::Connection& c, std::span<const std::uint8_t> bytes) {
            {
                std::lock_guard g(m_);
                seen_[stateOf(c).connection].arrivals.emplace_back(
                    Clock::now(), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<qsizetype>(bytes.size())));
            }
            cv_.notify_all();
            for (const std::uint8_t b : bytes)
                take(c, static_cast<char>(b));
            return true;
        };
        h.onException = [this](net::Connection& c, const std::exception& e) {
            std::lock_guard g(m_);
            seen_[stateOf(c).connection].error = e.what();
        };
        h.onDisconnect = [this](net::Connection& c) {
            {
                std::lock_guard g(m_);
                seen_[stateOf(c).connection].closed = true;
            }
            cv_.notify_all();
        };
        return h;
    }

    static State& stateOf(net::Connection& c) { return static_cast<State&>(*c.data()); }

    void take(net::Connection& c, char byte) {
        State& state = static_cast<State&>(*c.data());
        if (state.frame.isEmpty() && byte != '<')
            return;
        state.frame += byte;
        if (state.frame.size() < 40 && byte != '>')
            return;
        {
            std::lock_guard g(m_);
            frames_.emplace_back(state.connection, state.frame);
            ++seen_[state.connection].frames;
        }
        state.frame.clear();
        cv_.notify_all();
        const std::string a = answer_(state.connection, ++state.frames);
        if (a == "drop")
            throw std::runtime_error("dropped by the test");
        if (!a.empty())
            c.writeLn(a);
    }

    Answer answer_;
    std::mutex m_;
    std::condition_variable cv_;
    int connections_ = 0;
    std::vector<std::pair<int, QByteArray>> frames_;
    Record seen_;
    net::TcpServer server_;
};

SimOptions oneOrla(std::uint16_t port) {
    SimOptions o;
    o.port = port;
    o.modules = {{findSimModel("orla"), "00042"}};
    o.intervalMs = 20;
    o.reconnectMinMs = 10;
    o.logJson = true;
    return o;
}

struct Lines {
    std::mutex m;
    QStringList lines;
    SimRunner::Sink sink() {
        return [this](const QString& l) {
            std::lock_guard g(m);
            lines << l;
        };
    }
};

TEST(SimRunner, ReportsCommandedStateInLaterFrames) {
    FakePanel panel([](int, int frame) {
        return frame == 1 ? "<VOLKZUW010100"
                            "0100"
                            "00042>"
                          : "<VOLKZUW9990000000"
                            "00042>";
    });
    Lines out;
    SimRunner runner(oneOrla(panel.port()), out.sink(), {});
    runner.start();
    const QByteArray first = panel.waitForFrame([](int, const QByteArray&) { return true; });
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(0, first[14]); // starts with every output OFF
    const QByteArray later =
        panel.waitForFrame([](int, const QByteArray& f) { return f.size() > 14 && f[14] == 2; });
    EXPECT_EQ("00042", later.mid(15, 5));
    runner.stop();
    EXPECT_EQ(1u, runner.commandsApplied());

    // The JSON log shows the command applied and the idle frames that followed.
    std::lock_guard g(out.m);
    int applied = 0, idle = 0;
    for (const auto& line : out.lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        ASSERT_FALSE(o.isEmpty()) << line.toStdString();
        EXPECT_EQ("VOLK-Orla", o["model"].toString());
        if (o["dir"] == "rx")
            (o["result"] == "applied" ? applied : idle) += 1;
    }
    EXPECT_EQ(1, applied);
    EXPECT_GE(idle, 1);
}

TEST(SimRunner, ConnectsAgainAfterLostConnection) {
    FakePanel panel([](int connection, int) { return connection == 1 ? "drop" : ""; });
    SimRunner runner(oneOrla(panel.port()), {}, {});
    runner.start();
    EXPECT_FALSE(panel.waitForFrame([](int c, const QByteArray&) { return c == 2; }).isEmpty());
    runner.stop();
}

// A command for the module of oneOrla: output 2 ON, the others OFF.
const std::string kOutput2On = "<VOLKZUW010100"
                               "0100"
                               "00042>";

using Record = FakePanel::Record;

double elapsedMs(FakePanel::Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(FakePanel::Clock::now() - since).count();
}

TEST(SimRunner, FractionalIntervalSendsSeveralFramesAMillisecond) {
    FakePanel panel([](int, int) { return ""; });
    SimOptions o = oneOrla(panel.port());
    o.intervalMs = 0.2;
    o.logJson = false;
    SimRunner runner(o, {}, {});
    const auto t0 = FakePanel::Clock::now();
    runner.start();
    // Five a millisecond are due. An interval rounded to a whole millisecond never sends more
    // frames than milliseconds have passed; a busy machine only takes longer to get ahead.
    const bool ahead = eventually(
        [&] { return static_cast<double>(runner.framesSent()) > elapsedMs(t0) + 200; }, 60s);
    runner.stop();
    const double ms = elapsedMs(t0);
    EXPECT_TRUE(ahead) << runner.framesSent() << " frames in " << ms << " ms";
    EXPECT_LE(static_cast<double>(runner.framesSent()), 5 * ms + 1);
}

TEST(SimRunner, SeveralConnectionsCarryOneModule) {
    // The command comes on the third connection only.
    FakePanel panel([](int connection, int frame) {
        return connection == 3 && frame == 1 ? kOutput2On : std::string();
    });
    SimOptions o = oneOrla(panel.port());
    o.connectionsPerModule = 3;
    SimRunner runner(o, {}, {});
    runner.start();
    for (int c = 1; c <= 3; ++c)
        EXPECT_FALSE(panel
                         .waitForFrame([c](int connection, const QByteArray& f) {
                             return connection == c && f.size() > 14 && f[14] == 2;
                         })
                         .isEmpty())
            << "connection " << c << " shows the command";
    runner.stop();
    EXPECT_EQ(3u, runner.connects());
    EXPECT_EQ(1u, runner.commandsApplied());
    EXPECT_EQ(3u, panel.record().size());
    EXPECT_TRUE(
        panel.waitForFrame([](int, const QByteArray& f) { return f.mid(15, 5) != "00042"; }, 0ms)
            .isEmpty());
}

TEST(SimRunner, ConnectsFromTheSourceAddress) {
    FakePanel panel([](int, int) { return ""; });
    SimOptions o = oneOrla(panel.port());
    o.sourceAddress = "127.0.0.2";
    o.connectionsPerModule = 2;
    SimRunner runner(o, {}, {});
    runner.start();
    EXPECT_TRUE(panel.waitUntil([](const Record& r) { return r.size() == 2; }));
    runner.stop();
    for (const auto& [n, seen] : panel.record())
        EXPECT_EQ("127.0.0.2", seen.peer) << "connection " << n;
}

TEST(SimRunnerFault, NeverReadLetsThePanelsAnswersBackUp) {
    // Every frame is answered with many commands: a module that read them would obey.
    std::string flood;
    for (int i = 0; i < 1200; ++i)
        flood += kOutput2On + "\r\n";
    net::ServerLimits limits; // gives up on the module soon, whether its queue fills or not
    limits.sendTimeoutMs = 500;
    FakePanel panel([&flood](int, int) { return flood; }, limits);
    SimOptions o = oneOrla(panel.port());
    o.fault = SimFault::NeverRead;
    o.intervalMs = 5;
    SimRunner runner(o, {}, {});
    runner.start();
    // The answers fill what the network and the panel hold for the module, the panel gives the
    // connection up, and the module, still sending, finds that out and connects again.
    EXPECT_TRUE(panel.waitUntil([](const Record& r) {
        return r.count(1) && !r.at(1).error.isEmpty() && r.count(2) && r.at(2).frames > 0;
    }));
    runner.stop();
    const Record r = panel.record();
    ASSERT_TRUE(r.count(1));
    EXPECT_GE(r.at(1).frames, 3) << r.at(1).error.toStdString();
    EXPECT_EQ(0u, runner.commandsApplied());
    EXPECT_TRUE(
        panel.waitForFrame([](int, const QByteArray& f) { return f[14] != 0; }, 0ms).isEmpty());
}

TEST(SimRunnerFault, CutFramesArriveInTwoPartsWithAPause) {
    struct Case {
        double intervalMs;
        int frames;
        std::chrono::milliseconds pause; // half the interval, at most 100 ms
    };
    const qsizetype length = findSimModel("orla")->frameLength;
    for (const Case c : {Case{100, 3, 50ms}, Case{1000, 1, 100ms}}) {
        SCOPED_TRACE(c.intervalMs);
        FakePanel panel([](int, int) { return ""; });
        SimOptions o = oneOrla(panel.port());
        o.intervalMs = c.intervalMs;
        o.fault = SimFault::CutFrames;
        SimRunner runner(o, {}, {});
        runner.start();
        // The first frame follows the connect at once, while the panel may still be taking the
        // connection and read its parts late: the frames after it are looked at.
        ASSERT_TRUE(panel.waitUntil(
            [&c](const Record& r) { return r.count(1) && r.at(1).frames > c.frames; }));
        runner.stop();
        auto arrivals = panel.record().at(1).arrivals;
        QStringList sizes;
        for (const auto& a : arrivals)
            sizes << QString::number(a.second.size());
        SCOPED_TRACE(sizes.join(' ').toStdString());
        qsizetype first = 0;
        while (first < length && !arrivals.empty()) {
            first += arrivals.front().second.size();
            arrivals.erase(arrivals.begin());
        }
        ASSERT_EQ(length, first);
        ASSERT_GE(arrivals.size(), 2u * static_cast<std::size_t>(c.frames));
        for (std::size_t k = 0; k < static_cast<std::size_t>(c.frames); ++k) {
            const auto& [headAt, head] = arrivals[2 * k];
            const auto& [tailAt, tail] = arrivals[2 * k + 1];
            EXPECT_EQ("<VOLKMOD0100", head.left(12)) << k;
            EXPECT_EQ(13, head.size()) << k; // up to and including position 12
            const QByteArray whole = head + tail;
            EXPECT_EQ(length, whole.size()) << k;
            EXPECT_EQ("00042>", whole.right(6)) << k;
            // Wide bounds: the panel's thread may read either part late on a busy machine.
            EXPECT_GE(tailAt - headAt, c.pause / 2) << k;
            EXPECT_LT(tailAt - headAt, c.pause + 200ms) << k;
        }
    }
}

TEST(SimRunnerFault, GarbageStreamsAtItsRateAndNeverStartsAFrame) {
    FakePanel panel([](int, int) { return ""; });
    SimOptions o = oneOrla(panel.port());
    o.fault = SimFault::Garbage;
    o.garbageBytesPerSecond = 20000;
    SimRunner runner(o, {}, {});
    const auto t0 = FakePanel::Clock::now();
    runner.start();
    std::this_thread::sleep_for(1s);
    runner.stop();
    const double ms = elapsedMs(t0);
    const std::uint64_t sent = runner.bytesSent();
    ASSERT_TRUE(panel.waitUntil([sent](const Record& r) {
        return r.count(1) && static_cast<std::uint64_t>(r.at(1).bytes().size()) == sent;
    }));
    EXPECT_GE(sent, 16000u);
    EXPECT_LE(static_cast<double>(sent), 20 * ms + 1);
    const QByteArray bytes = panel.record().at(1).bytes();
    EXPECT_FALSE(bytes.contains('<'));
    EXPECT_GE(std::set<char>(bytes.begin(), bytes.end()).size(), 250u); // random, not a filler
    EXPECT_EQ(0u, runner.framesSent());
    EXPECT_EQ(1u, runner.connects());
}

TEST(SimRunnerFault, ReconnectStormSendsOneFrameAConnection) {
    FakePanel panel([](int, int) { return ""; });
    SimOptions o = oneOrla(panel.port());
    o.fault = SimFault::ReconnectStorm;
    o.reconnectMinMs = 250; // a back-off after each close would allow a handful in the time
    SimRunner runner(o, {}, {});
    runner.start();
    EXPECT_TRUE(panel.waitUntil([](const Record& r) { return r.size() >= 50; }, 2s));
    runner.stop();
    const std::uint64_t made = runner.connects();
    ASSERT_TRUE(panel.waitUntil([made](const Record& r) {
        return r.size() == made &&
               std::all_of(r.begin(), r.end(), [](const auto& s) { return s.second.closed; });
    })) << made
        << " made";
    for (const auto& [n, seen] : panel.record()) {
        EXPECT_EQ(1, seen.frames) << "connection " << n;
        EXPECT_EQ(findSimModel("orla")->frameLength, seen.bytes().size()) << "connection " << n;
    }
}

// The command-line tool itself: help, bad arguments and a clean end on SIGTERM.
class ModsimExecutable : public ::testing::Test {
protected:
    // ThreadSanitizer cannot follow a fork from a process that already runs threads (the fake
    // panel's), so those tests run in the other builds only.
    static void skipUnderThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "fork after threads under ThreadSanitizer";
#endif
    }

    void SetUp() override {
        const char* dir = std::getenv("TELVARA_TOOLS_DIR");
        exe = dir ? QString::fromLocal8Bit(dir) + "/telvara-modsim/telvara-modsim"
                  : QString(TELVARA_MODSIM_EXE);
    }
    QString exe;
};

TEST_F(ModsimExecutable, HelpAndBadArguments) {
    QProcess p;
    p.start(exe, {"--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(0, p.exitCode());
    EXPECT_TRUE(p.readAllStandardOutput().contains("--module MODELO[:SÉRIE]"));

    p.start(exe, {"--module", "volk-xyz"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(2, p.exitCode());
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("modelo desconhecido"));
}

TEST_F(ModsimExecutable, EndsCleanlyOnSigterm) {
    skipUnderThreadSanitizer();
    if (IsSkipped())
        return;
    FakePanel panel([](int, int) { return ""; });
    QProcess p;
    p.start(exe, {"--port", QString::number(panel.port()), "--module", "tove:3", "--interval", "20",
                  "--log-json"});
    ASSERT_TRUE(p.waitForStarted(10000));
    const QByteArray frame = panel.waitForFrame([](int, const QByteArray&) { return true; });
    EXPECT_EQ("00003", frame.mid(19, 5));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(QProcess::NormalExit, p.exitStatus());
    EXPECT_EQ(0, p.exitCode());
    EXPECT_TRUE(p.readAllStandardOutput().contains("\"dir\":\"tx\""));
}

TEST_F(ModsimExecutable, ExitsAfterDuration) {
    skipUnderThreadSanitizer();
    if (IsSkipped())
        return;
    FakePanel panel([](int, int) { return ""; });
    QProcess p;
    p.start(exe, {"--port", QString::number(panel.port()), "--all", "--duration", "0.3"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(0, p.exitCode());
    // Every model reached the panel.
    for (const char* code : {"010", "012", "014", "020", "030", "040"})
        EXPECT_FALSE(
            panel.waitForFrame([code](int, const QByteArray& f) { return f.mid(8, 3) == code; })
                .isEmpty())
            << code;
}

} // namespace
