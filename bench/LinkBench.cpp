// Answer latency and throughput of the module server against two minimal TCP servers on loopback
// (one thread per connection; one event loop for every connection), the CPU it spends on idle
// connections, its memory with many connections, and an abuse run.
//
//   link-bench [--rounds N] [--seconds S] [--idle S] [--modules N] [--idle-connections N]
//              [--abuse S]
//
// Every server runs in a child process of its own session (link-bench --serve KIND), so that the
// simulated modules in this process share the CPU with it as devices of their own would. Every
// module is a VOLK-Lira, the smallest block (three rows); 34 of them are the most the table
// registers (a block must begin below row 100). Each module sends its status frame and waits for
// the answer before sending the next (closed loop); latency is from the frame sent to the whole
// answer received. The three servers take turns in each round so that a busy machine disturbs
// them alike.

#include "AsioEchoServer.h"
#include "BenchOptions.h"
#include "EchoServer.h"
#include "LoopbackModule.h"
#include "ServerProcess.h"
#include "SimRunner.h"
#include "health/ModuleHealth.h"
#include "link/ModuleServer.h"
#include "support/NullUi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using telvara::LocaleFormats;
using telvara::ModuleServer;
using telvara::PointTable;
using telvara::SystemClock;
using telvara::test::NullUi;
using namespace telvara::bench;
namespace modsim = telvara::modsim;
namespace net = telvara::net;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
    int rounds = 3;
    double seconds = 2.0;
    double idleSeconds = 10.0;
    int modules = 34;
    int idleConnections = 38;
    double abuseSeconds = 10.0;
    int abuseIdle = 300;
};

// What the panel answers an idle VOLK-Lira: the short idle frame and CR LF.
const std::string kIdleAnswer = "<VOLKZUW999000000010000>\r\n";

double micros(Steady::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// ---- the child: one server until its standard input closes ----

int serveEcho(bool threads) {
    std::unique_ptr<EchoServer> perThread;
    std::unique_ptr<AsioEchoServer> eventLoop;
    std::uint16_t port = 0;
    if (threads) {
        perThread = std::make_unique<EchoServer>(kIdleAnswer);
        port = perThread->start();
    } else {
        eventLoop = std::make_unique<AsioEchoServer>(kIdleAnswer);
        port = eventLoop->start();
    }
    announcePort(port);
    waitForEndOfInput();
    return 0;
}

// With `counters`, the link keeps the module health counters as the panel does.
int servePanel(bool counters = false) {
    PointTable table;
    NullUi ui;
    const LocaleFormats formats = LocaleFormats::brazilian();
    ModuleServer server{table, ui, SystemClock::instance(), formats};
    telvara::ModuleHealth health{SystemClock::instance()};
    if (counters)
        server.engine().context().tally = &health;
    server.setDefaultPort(0);
    server.start();

    // The user-interface thread's part: a timer every 100 ms that takes the point-table lock and
    // copies the rows in use, as the grid refresh does.
    std::atomic<bool> stop{false};
    double lateMax = 0, lockMax = 0;
    long ticks = 0;
    std::thread timers([&] {
        std::vector<QString> copy;
        auto next = Steady::now() + 100ms;
        while (!stop) {
            std::this_thread::sleep_until(next);
            const auto woke = Steady::now();
            lateMax = std::max(lateMax, micros(woke - next));
            {
                auto lock = table.lock();
                lockMax = std::max(lockMax, micros(Steady::now() - woke));
                copy.clear();
                for (int r = 0; r < table.Total_disp; ++r)
                    for (int c = 0; c < telvara::kColumns; ++c)
                        copy.push_back(table.cell(c, r));
            }
            ++ticks;
            next += 100ms;
        }
    });
    announcePort(server.boundPort());
    waitForEndOfInput();
    stop = true;
    timers.join();
    std::printf("timer-late-max-us %.0f\nlock-wait-max-us %.0f\nticks %ld\nconnections %zu\n",
                lateMax, lockMax, ticks, server.connections().size());
    std::fflush(stdout);
    server.stop();
    return 0;
}

// ---- the parent: simulated modules against each server ----

struct Samples {
    std::vector<double> us;
    std::uint64_t errors = 0;
    double seconds = 0;

    void add(const Samples& o) {
        us.insert(us.end(), o.us.begin(), o.us.end());
        errors += o.errors;
        seconds += o.seconds;
    }
    double percentile(double p) {
        if (us.empty())
            return 0;
        std::sort(us.begin(), us.end());
        const auto i = static_cast<std::size_t>(p * static_cast<double>(us.size() - 1));
        return us[i];
    }
    double perSecond() const { return seconds > 0 ? static_cast<double>(us.size()) / seconds : 0; }
};

using Modules = std::vector<std::unique_ptr<LoopbackModule>>;

const modsim::SimModel& lira() {
    return *modsim::findSimModel("lira");
}

// Connects n modules from their own loopback addresses; each sends until it gets an answer meant
// for it. The panel may send a module an extra answer while another one registers, so what is
// left over is drained.
Modules connectModules(std::uint16_t port, int n, bool panel, int firstAddress = 0) {
    Modules m;
    for (int k = 0; k < n; ++k) {
        auto mod = std::make_unique<LoopbackModule>(lira(), QString::number(10000 + k),
                                                    loopbackAddress(firstAddress + k));
        mod->connect(port);
        bool ok = false;
        if (panel) {
            ok = mod->sendUntilAnswered();
        } else {
            mod->sendStatus();
            ok = mod->awaitAnswer(2000).has_value();
        }
        if (!ok) {
            std::fprintf(stderr, "module %d got no answer while warming up\n", k);
            std::exit(2);
        }
        m.push_back(std::move(mod));
    }
    for (auto& mod : m)
        mod->drain(20);
    return m;
}

// Connections that never send anything.
std::vector<std::unique_ptr<net::TcpStream>> silentConnections(std::uint16_t port, int n,
                                                               int firstAddress) {
    std::vector<std::unique_ptr<net::TcpStream>> c;
    for (int k = 0; k < n; ++k) {
        net::StreamOptions o;
        o.sourceAddress = loopbackAddress(firstAddress + k);
        c.push_back(net::TcpStream::connect("127.0.0.1", port, 2000, o));
    }
    return c;
}

void closedLoop(LoopbackModule& m, bool panel, Steady::time_point end, Samples& s) {
    const auto start = Steady::now();
    while (Steady::now() < end) {
        const auto t0 = Steady::now();
        m.sendStatus();
        const auto a = m.awaitAnswer(2000);
        const auto t1 = Steady::now();
        if (!a || (panel && a->result.kind != modsim::SimModule::CommandResult::Kind::Idle)) {
            ++s.errors;
            continue;
        }
        s.us.push_back(micros(t1 - t0));
    }
    s.seconds = std::chrono::duration<double>(Steady::now() - start).count();
}

// All modules flat out for `seconds`; the rate is answered frames per second of wall time.
Samples measure(Modules& modules, bool panel, double seconds) {
    std::vector<Samples> each(modules.size());
    std::latch ready(static_cast<std::ptrdiff_t>(modules.size()) + 1);
    Steady::time_point end;
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < modules.size(); ++k)
        threads.emplace_back([&, k] {
            ready.arrive_and_wait();
            closedLoop(*modules[k], panel, end, each[k]);
        });
    end = Steady::now() +
          std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    const auto start = Steady::now();
    ready.arrive_and_wait();
    for (auto& t : threads)
        t.join();
    Samples all;
    for (auto& s : each)
        all.add(s);
    all.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    return all;
}

std::string self;

std::unique_ptr<ServerProcess> spawn(const char* kind) {
    return std::make_unique<ServerProcess>(self, std::vector<std::string>{"--serve", kind});
}

// The panel without the module health counters, and with them (as it runs), side by side.
enum Server { EchoThreads, EchoAsio, Panel, PanelCounters, kServers };
const char* const kServerNames[kServers] = {"echo-threads", "echo-asio", "panel", "panel-counters"};

struct Result {
    Samples s[kServers];
};

Result runScenario(int n, const Options& o) {
    Result r;
    for (int round = 0; round < o.rounds; ++round)
        for (int i = 0; i < kServers; ++i) {
            // The two panels take turns at going first, so neither always meets a warmer or a
            // busier machine.
            const int k = round % 2 == 1 && i >= Panel ? (i == Panel ? PanelCounters : Panel) : i;
            auto server = spawn(kServerNames[k]);
            const bool panel = k == Panel || k == PanelCounters;
            auto m = connectModules(server->port(), n, panel);
            r.s[k].add(measure(m, panel, o.seconds));
        }
    return r;
}

struct IdleResult {
    double cpuPercent = 0;
    long restKb = 0, loadedKb = 0;
};

// CPU on idle connections, then resident memory once the modules and many idle connections are
// connected and the modules have been busy.
IdleResult runIdle(const Options& o) {
    IdleResult r;
    auto server = spawn("panel");
    r.restKb = server->residentKb();
    auto modules = connectModules(server->port(), std::min(o.modules, o.idleConnections), true);
    // Connections beyond the table's room: they never send, so the table has no module for them.
    auto silent =
        silentConnections(server->port(), std::max(0, o.idleConnections - o.modules), o.modules);
    const double c0 = server->cpuSeconds();
    const auto t0 = Steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.idleSeconds));
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    r.cpuPercent = 100.0 * (server->cpuSeconds() - c0) / wall;

    auto more = silentConnections(server->port(), o.abuseIdle - static_cast<int>(silent.size()),
                                  o.modules + static_cast<int>(silent.size()));
    measure(modules, true, o.seconds);
    r.loadedKb = server->residentKb();
    return r;
}

struct AbuseResult {
    Samples probe;
    std::map<std::string, double> panel;
    std::uint64_t garbageBytes = 0, floodFrames = 0;
};

modsim::SimOptions faulty(std::uint16_t port, modsim::SimFault fault, const std::string& source,
                          int modules, int firstSerial) {
    modsim::SimOptions o;
    o.port = port;
    o.fault = fault;
    o.sourceAddress = source;
    o.seed = static_cast<std::uint32_t>(firstSerial);
    for (int k = 0; k < modules; ++k)
        o.modules.push_back({&lira(), QString::number(firstSerial + k)});
    return o;
}

// One well-behaved module sending every 20 ms while 5 peers stream garbage, 5 never read what
// they are sent and many connections sit idle. Three of the non-readers are modules of their own
// that send flat out, so that their answers back up at once; two speak for the well-behaved
// module from its own address (so the panel answers them too) but send only twice a second:
// each of their frames earns the well-behaved module an extra answer, which must not be taken
// for the answer to its own frame.
AbuseResult runAbuse(const Options& o) {
    AbuseResult r;
    auto server = spawn("panel");
    const std::uint16_t port = server->port();
    LoopbackModule probe(lira(), QStringLiteral("10000"), loopbackAddress(0));
    probe.connect(port);
    if (!probe.sendUntilAnswered()) {
        std::fprintf(stderr, "the abuse run's module got no answer\n");
        std::exit(2);
    }
    probe.drain(20);

    // Each at about the rate the old server was seen to stall under.
    auto neverRead = faulty(port, modsim::SimFault::NeverRead, loopbackAddress(1), 3, 20001);
    neverRead.intervalMs = 0.2;
    auto sharing = faulty(port, modsim::SimFault::NeverRead, loopbackAddress(0), 1, 10000);
    sharing.connectionsPerModule = 2;
    sharing.intervalMs = 500;
    auto garbage = faulty(port, modsim::SimFault::Garbage, loopbackAddress(2), 5, 30001);
    garbage.garbageBytesPerSecond = 1'000'000;
    std::vector<std::unique_ptr<modsim::SimRunner>> runners;
    for (const auto& opts : {neverRead, sharing, garbage}) {
        runners.push_back(std::make_unique<modsim::SimRunner>(opts, nullptr, nullptr));
        runners.back()->start();
    }
    auto idle = silentConnections(port, o.abuseIdle, 10);

    const auto end = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                         std::chrono::duration<double>(o.abuseSeconds));
    const auto start = Steady::now();
    auto next = start;
    while (Steady::now() < end) {
        std::this_thread::sleep_until(next);
        next += 20ms;
        probe.discard();
        const auto t0 = Steady::now();
        try {
            probe.sendStatus();
            // An answer meant for it; the shared serial number's other connections get their own.
            bool answered = false;
            while (const auto a = probe.awaitAnswer(1000))
                if (a->result.kind == modsim::SimModule::CommandResult::Kind::Idle) {
                    answered = true;
                    break;
                }
            if (!answered) {
                ++r.probe.errors;
                continue;
            }
        } catch (const net::NetError&) {
            ++r.probe.errors;
            probe.connect(port);
            continue;
        }
        r.probe.us.push_back(micros(Steady::now() - t0));
    }
    r.probe.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    for (auto& runner : runners)
        runner->stop();
    r.floodFrames = runners[0]->framesSent() + runners[1]->framesSent();
    r.garbageBytes = runners[2]->bytesSent();
    r.panel = server->finish();
    return r;
}

const char* verdict(bool ok) {
    return ok ? "met" : "MISSED";
}

bool autogroupOn() {
    std::ifstream f("/proc/sys/kernel/sched_autogroup_enabled");
    int v = 0;
    return f >> v && v == 1;
}

} // namespace

int main(int argc, char** argv) {
    self = "/proc/self/exe";
    if (argc == 3 && !std::strcmp(argv[1], "--serve")) {
        if (!std::strcmp(argv[2], "panel"))
            return servePanel();
        if (!std::strcmp(argv[2], "panel-counters"))
            return servePanel(true);
        return serveEcho(!std::strcmp(argv[2], "echo-threads"));
    }
    // The children are this program; /proc/self/exe names it whatever the working folder.
    char path[4096] = {};
    if (const auto n = ::readlink("/proc/self/exe", path, sizeof path - 1); n > 0)
        self.assign(path, static_cast<std::size_t>(n));

    Options o;
    if (const int exit = telvara::bench::readOptions(
            argc, argv,
            "usage: link-bench [--rounds N] [--seconds S] [--idle S] [--modules N]\n"
            "                  [--idle-connections N] [--abuse S]\n"
            "\n"
            "The module link's answer latency and throughput against two minimal servers, its CPU\n"
            "use on idle connections, its memory with many connections and an abuse run.\n"
            "  --rounds N            rounds of every measurement (default 3)\n"
            "  --seconds S           seconds per measurement (default 2)\n"
            "  --idle S              seconds of the idle measurement (default 10)\n"
            "  --modules N           simulated modules (default 34, the most the table takes)\n"
            "  --idle-connections N  idle connections (default 38)\n"
            "  --abuse S             seconds of the abuse run (default 10)\n"
            "  -h, --help            this text\n",
            {telvara::bench::number("--rounds", o.rounds, 1, 1000),
             telvara::bench::number("--seconds", o.seconds, 0.1, 3600.0),
             telvara::bench::number("--idle", o.idleSeconds, 0.1, 3600.0),
             telvara::bench::number("--modules", o.modules, 1, 1000),
             telvara::bench::number("--idle-connections", o.idleConnections, 0, 10000),
             telvara::bench::number("--abuse", o.abuseSeconds, 0.1, 3600.0)});
        exit >= 0)
        return exit;
    std::printf("link-bench: %d round(s) of %.1f s per measurement, %u cores, servers in their "
                "own sessions (CPU shared by session: %s)\n",
                o.rounds, o.seconds, std::thread::hardware_concurrency(),
                autogroupOn() ? "yes" : "no");

    Result one = runScenario(1, o);
    Result many = runScenario(o.modules, o);
    const IdleResult idle = runIdle(o);
    AbuseResult abuse = runAbuse(o);

    std::printf("\n%-34s %12s %12s %12s\n", "", "echo-threads", "echo-asio", "panel");
    const auto row = [](const char* what, double a, double b, double p) {
        std::printf("%-34s %12.1f %12.1f %12.1f\n", what, a, b, p);
    };
    const auto figures = [&](Result& r, const char* label) {
        char text[64];
        std::snprintf(text, sizeof text, "%s: p50 latency (us)", label);
        row(text, r.s[0].percentile(0.5), r.s[1].percentile(0.5), r.s[2].percentile(0.5));
        std::snprintf(text, sizeof text, "%s: p90 latency (us)", label);
        row(text, r.s[0].percentile(0.9), r.s[1].percentile(0.9), r.s[2].percentile(0.9));
        std::snprintf(text, sizeof text, "%s: p99 latency (us)", label);
        row(text, r.s[0].percentile(0.99), r.s[1].percentile(0.99), r.s[2].percentile(0.99));
        std::snprintf(text, sizeof text, "%s: answered frames/s", label);
        row(text, r.s[0].perSecond(), r.s[1].perSecond(), r.s[2].perSecond());
    };
    figures(one, "1 module");
    char label[32];
    std::snprintf(label, sizeof label, "%d modules", o.modules);
    figures(many, label);
    std::printf("errors (no or wrong answer): %llu, %llu, %llu\n",
                static_cast<unsigned long long>(one.s[0].errors + many.s[0].errors),
                static_cast<unsigned long long>(one.s[1].errors + many.s[1].errors),
                static_cast<unsigned long long>(one.s[2].errors + many.s[2].errors));

    // One network thread is a decision: the throughput target is the single-loop Asio echo; the
    // thread-per-connection echo, which spreads over both cores, is printed as the reference. The
    // tail is held against the better of the two echoes.
    const double rate = many.s[Panel].perSecond() / many.s[EchoAsio].perSecond();
    const double threadRate = many.s[Panel].perSecond() / many.s[EchoThreads].perSecond();
    const double tail =
        many.s[Panel].percentile(0.99) /
        std::min(many.s[EchoThreads].percentile(0.99), many.s[EchoAsio].percentile(0.99));
    const double quickest =
        std::min(one.s[EchoThreads].percentile(0.5), one.s[EchoAsio].percentile(0.5));
    const double single = one.s[Panel].percentile(0.5) / quickest;
    const double deltaMb = static_cast<double>(idle.loadedKb - idle.restKb) / 1024.0;
    const double probeP99 = abuse.probe.percentile(0.99) / 1000.0;
    const double timerLate = abuse.panel["timer-late-max-us"] / 1000.0;

    std::printf("\n%d idle connections: panel CPU %.2f %% of one core over %.0f s\n",
                o.idleConnections, idle.cpuPercent, o.idleSeconds);
    std::printf("resident memory: idle panel %.1f MB, with %d modules and %d idle connections "
                "%.1f MB\n",
                static_cast<double>(idle.restKb) / 1024.0, o.modules, o.abuseIdle,
                static_cast<double>(idle.loadedKb) / 1024.0);
    std::printf("abuse run, %.0f s: 5 peers streaming garbage (%.1f MB sent), 5 never reading "
                "(%llu frames sent, 2 with the module's serial number), %d idle connections\n",
                abuse.probe.seconds, static_cast<double>(abuse.garbageBytes) / 1e6,
                static_cast<unsigned long long>(abuse.floodFrames), o.abuseIdle);
    std::printf("  the module's answers: %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms, errors %llu\n",
                abuse.probe.us.size(), abuse.probe.percentile(0.5) / 1000.0, probeP99,
                abuse.probe.percentile(1.0) / 1000.0,
                static_cast<unsigned long long>(abuse.probe.errors));
    std::printf("  the 100 ms timer: %.0f ticks, latest %.1f ms late, longest wait for the lock "
                "%.1f ms\n",
                abuse.panel["ticks"], timerLate, abuse.panel["lock-wait-max-us"] / 1000.0);

    // The health window's copy of the counters, once a second under the point-table lock.
    double figuresUs = 0;
    {
        telvara::ModuleHealth health{SystemClock::instance()};
        for (int k = 0; k < o.modules; ++k) {
            health.connectionOpened(k + 1);
            for (int f = 0; f < 100; ++f)
                health.frameReceived(k + 1);
        }
        constexpr int kCopies = 1000;
        const auto t0 = Steady::now();
        std::size_t rows = 0;
        for (int i = 0; i < kCopies; ++i)
            rows += health.figures().size();
        figuresUs = micros(Steady::now() - t0) / kCopies;
        if (rows != static_cast<std::size_t>(kCopies * o.modules))
            std::fprintf(stderr, "health figures: %zu rows\n", rows);
    }
    const double countersRate =
        many.s[PanelCounters].perSecond() / std::max(1.0, many.s[Panel].perSecond());
    std::printf("\nmodule health counters, %d modules: answered frames/s without %.1f, with "
                "%.1f (ratio %.3f); p99 without %.1f us, with %.1f us\n",
                o.modules, many.s[Panel].perSecond(), many.s[PanelCounters].perSecond(),
                countersRate, many.s[Panel].percentile(0.99),
                many.s[PanelCounters].percentile(0.99));
    std::printf("health window's copy of %d modules' counters: %.1f us (the window's own "
                "refresh: build/bench/health-window-bench)\n",
                o.modules, figuresUs);

    std::printf("\ntargets\n");
    std::printf("  %d modules frames/s with counters >= 0.97 x without: %.3f  %s\n", o.modules,
                countersRate, verdict(countersRate >= 0.97));
    std::printf("  %d modules frames/s >= 0.85 x single-loop echo: %.2f  %s\n", o.modules, rate,
                verdict(rate >= 0.85));
    std::printf("  %d modules frames/s / thread echo (reference):  %.2f\n", o.modules, threadRate);
    std::printf("  %d modules p99 <= 2 x the better echo's p99:    %.2f  %s\n", o.modules, tail,
                verdict(tail <= 2.0));
    std::printf("  1 module p50 <= 1.2 x the quicker echo:          %.2f  %s\n", single,
                verdict(single <= 1.2));
    std::printf("  %d idle connections <= 0.5 %% of a core: %.2f  %s\n", o.idleConnections,
                idle.cpuPercent, verdict(idle.cpuPercent <= 0.5));
    std::printf("  abuse: p99 <= 20 ms, no error:         %.2f ms, %llu  %s\n", probeP99,
                static_cast<unsigned long long>(abuse.probe.errors),
                verdict(probeP99 <= 20.0 && abuse.probe.errors == 0));
    // A fifth of the window's quickest timer (500 ms): the operator sees nothing of that.
    std::printf("  abuse: timers late by < 100 ms:        %.1f ms  %s\n", timerLate,
                verdict(timerLate < 100.0));
    std::printf("  memory <= 30 MB above the idle panel:  %.1f MB  %s\n", deltaMb,
                verdict(deltaMb <= 30.0));
    return 0;
}
