// The Modbus TCP server against a bare libmodbus server answering the same map in the same run,
// the module link's answers with and without the Modbus load, and the module link under Modbus
// abuse. Prints each target with met or MISSED.

#include "BenchOptions.h"
#include "LoopbackModule.h"
#include "ResidentMemory.h"

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "link/ModuleServer.h"
#include "modbus/ModbusImage.h"
#include "modbus/ModbusProtocol.h"
#include "modbus/ModbusServer.h"
#include "modbus/ModbusService.h"
#include "operator/CommandGate.h"
#include "points/PointTable.h"
#include "records/EventLog.h"
#include "support/FreePort.h"
#include "support/NullUi.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace telvara;
using namespace telvara::bench;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const char* const kUsage =
    "usage: modbus-bench [--seconds S] [--clients N]\n"
    "\n"
    "The panel's Modbus server against a bare libmodbus server answering the same registers,\n"
    "the module link's answers with and without that load, and the module link under Modbus\n"
    "abuse; each target with met or MISSED.\n"
    "\n"
    "  --seconds S   length of each measured phase (default 5)\n"
    "  --clients N   Modbus clients polling at once (default 16)\n"
    "  --help        this text\n";

// Converts any steady-clock span to fractional microseconds, the unit every latency sample below
// is kept in.
double micros(Steady::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// One phase's request latencies in microseconds, its failed requests and the wall time they span;
// add merges per-thread sets without touching seconds, which the caller sets after merging.
struct Samples {
    std::vector<double> us;
    std::uint64_t errors = 0;
    double seconds = 0;
    void add(const Samples& o) {
        us.insert(us.end(), o.us.begin(), o.us.end());
        errors += o.errors;
    }
    // Sorts the samples in place and takes index p × (n − 1), truncated: with 1000 samples p =
    // 0.99 picks index 989 and p = 1.0 the largest. No samples give 0.
    double percentile(double p) {
        if (us.empty())
            return 0;
        std::sort(us.begin(), us.end());
        return us[static_cast<std::size_t>(p * static_cast<double>(us.size() - 1))];
    }
    // Only answered requests count toward the rate; errors do not.
    double perSecond() const { return seconds > 0 ? static_cast<double>(us.size()) / seconds : 0; }
};

// 16 clients reading 125 input registers of the status block at unit 255, as fast as each can.
Samples poll(std::uint16_t port, int clients, double seconds) {
    // Each client thread writes only its own Samples, so no lock is needed; they are merged after
    // every thread is joined.
    std::vector<Samples> each(static_cast<std::size_t>(clients));
    // The extra count is the calling thread, so no client starts timing until all have connected
    // and the end time is set.
    std::latch ready(clients + 1);
    Steady::time_point end;
    std::vector<std::thread> threads;
    for (int k = 0; k < clients; ++k)
        threads.emplace_back([&, k] {
            // They stand for SCADA stations on other machines: their own CPU is not the panel's.
            [[maybe_unused]] const int niced =
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
            modbus_set_response_timeout(ctx, 2, 0);
            // A client that fails to connect still arrives at the latch, since the others and the
            // caller would otherwise wait forever, and it is counted as one error.
            const bool ok = modbus_connect(ctx) == 0;
            modbus_set_slave(ctx, kStatusUnitAlt);
            std::uint16_t regs[125];
            ready.arrive_and_wait();
            Samples& s = each[static_cast<std::size_t>(k)];
            while (ok && Steady::now() < end) {
                const auto t0 = Steady::now();
                // A failed or short read counts as an error and is retried at once, without a
                // latency sample.
                if (modbus_read_input_registers(ctx, 0, 125, regs) != 125) {
                    ++s.errors;
                    continue;
                }
                s.us.push_back(micros(Steady::now() - t0));
            }
            if (!ok)
                ++s.errors;
            modbus_close(ctx);
            modbus_free(ctx);
        });
    // The end time is written before the caller arrives at the latch and read by the clients only
    // after it opens, so every client sees it.
    end = Steady::now() +
          std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    const auto start = Steady::now();
    ready.arrive_and_wait();
    for (auto& t : threads)
        t.join();
    Samples all;
    for (auto& s : each)
        all.add(s);
    // The rate is taken over the time from release to the last join, which includes each client's
    // final request and close.
    all.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    return all;
}

// The library's own server loop, as its documentation shows it: select over the clients,
// modbus_receive and modbus_reply on a mapping holding the same registers.
class BareServer {
public:
    // The mapping is filled by asking the panel's own request handler for the image in chunks of
    // at most kMaxReadRegisters, so both servers return the same registers for the same request.
    explicit BareServer(const ModbusImage& image) {
        port_ = test::freePort();
        ctx_ = modbus_new_tcp("127.0.0.1", port_);
        map_ = modbus_mapping_new(0, 0, 0, kLastUnit * kStatusRegisters);
        ReadData data;
        for (int a = 0; a < kLastUnit * kStatusRegisters; a += kMaxReadRegisters) {
            ModbusRequest r;
            r.unit = kStatusUnitAlt;
            r.function = 0x04;
            r.address = static_cast<std::uint16_t>(a);
            // The last chunk is cut to what remains of kLastUnit × kStatusRegisters.
            r.quantity = static_cast<std::uint16_t>(
                std::min(kMaxReadRegisters, kLastUnit * kStatusRegisters - a));
            answerRequest(r, image, {}, data);
            std::copy_n(data.registers.begin(), r.quantity, map_->tab_input_registers + a);
        }
        listen_ = modbus_tcp_listen(ctx_, 64);
        thread_ = std::thread([this] { run(); });
    }
    ~BareServer() {
        // The thread is joined before the listening socket and mapping are freed, since run still
        // uses both until it sees the flag.
        stop_ = true;
        thread_.join();
        ::close(listen_);
        modbus_mapping_free(map_);
        modbus_free(ctx_);
    }
    std::uint16_t port() const { return port_; }

private:
    // One thread serves every client in turn from a single libmodbus context, pointing it at
    // whichever socket is readable.
    void run() {
        fd_set all;
        FD_ZERO(&all);
        FD_SET(listen_, &all);
        int top = listen_;
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            // select overwrites its set, so each pass works on a copy of the set of open sockets.
            fd_set ready = all;
            // The 100 ms timeout bounds how long a stop request waits when no client is sending.
            timeval tv{0, 100000};
            if (::select(top + 1, &ready, nullptr, nullptr, &tv) <= 0)
                continue;
            for (int fd = 0; fd <= top; ++fd) {
                if (!FD_ISSET(fd, &ready))
                    continue;
                if (fd == listen_) {
                    // A new client joins the set and may raise the highest descriptor that select
                    // and the scan must cover.
                    const int c = ::accept(listen_, nullptr, nullptr);
                    if (c >= 0) {
                        FD_SET(c, &all);
                        top = std::max(top, c);
                    }
                    continue;
                }
                modbus_set_socket(ctx_, fd);
                const int rc = modbus_receive(ctx_, query);
                if (rc > 0)
                    modbus_reply(ctx_, query, rc, map_);
                else if (rc == -1) {
                    ::close(fd);
                    FD_CLR(fd, &all);
                }
            }
        }
        // Client sockets still open at stop are closed here; the listening one is left to the
        // destructor.
        for (int fd = 0; fd <= top; ++fd)
            if (fd != listen_ && FD_ISSET(fd, &all))
                ::close(fd);
    }

    std::uint16_t port_ = 0;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One module's status frames every 5 ms and the time to the panel's answer.
class Probe {
public:
    explicit Probe(LoopbackModule& m)
        : m_(m) {}
    // A fixed 5 ms cadence: next advances by 5 ms whatever the answer took, so after a slow answer
    // the next frame goes out at once.
    Samples run(double seconds) {
        Samples s;
        const auto start = Steady::now();
        const auto end = start + std::chrono::duration_cast<Steady::duration>(
                                     std::chrono::duration<double>(seconds));
        auto next = start;
        while (Steady::now() < end) {
            std::this_thread::sleep_until(next);
            next += 5ms;
            // Answers left from an earlier frame would otherwise be taken for this frame's answer
            // and shorten the measured time.
            m_.discard();
            const auto t0 = Steady::now();
            m_.sendStatus();
            // A frame not answered within 2 s counts as an error; awaitAnswer returns the first
            // whole frame that arrives, whatever its kind.
            if (!m_.awaitAnswer(2000))
                ++s.errors;
            else
                s.us.push_back(micros(Steady::now() - t0));
        }
        s.seconds = std::chrono::duration<double>(Steady::now() - start).count();
        return s;
    }

private:
    LoopbackModule& m_;
};

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    int clients = 16;
    // A non-negative result means the run ends here with that code.
    if (const int rc = readOptions(
            argc, argv, kUsage,
            {number("--seconds", seconds, 0.5, 600.0), number("--clients", clients, 1, 200)});
        rc >= 0)
        return rc;

    // The panel's side: the module link on its own thread, the Modbus server on its own, the
    // image step on this thread standing for the window's timer.
    PointTable table;
    test::NullUi ui;
    const LocaleFormats formats = LocaleFormats::brazilian();
    ModuleServer link(table, ui, SystemClock::instance(), formats);
    // Port 0 is set, and the port actually bound is read back after start.
    link.setDefaultPort(0);
    link.start();
    const std::uint16_t linkPort = link.boundPort();
    std::vector<std::unique_ptr<LoopbackModule>> modules;
    int address = 0;
    for (const char* model : {"lira", "vica", "sela", "tove", "unda", "orla"}) {
        auto m = std::make_unique<LoopbackModule>(*modsim::findSimModel(model),
                                                  QString::number(10000 + address),
                                                  loopbackAddress(address));
        ++address;
        m->connect(linkPort);
        if (!m->sendUntilAnswered()) {
            std::fprintf(stderr, "module %s got no answer\n", model);
            return 2;
        }
        // Answers still on their way after registration are dropped so the probe starts on a quiet
        // connection.
        m->drain(20);
        modules.push_back(std::move(m));
    }
    EventLog log(SystemClock::instance(), formats);
    CommandGate gate(table, log);
    ModbusService service(table, gate);
    ModbusSettings settings;
    settings.enabled = true;
    settings.port = test::freePort();
    settings.address = QStringLiteral("127.0.0.1");
    service.apply(settings);
    if (!service.problem().isEmpty()) {
        std::fprintf(stderr, "%s\n", service.problem().toLocal8Bit().constData());
        return 2;
    }
    ModbusUnits units;
    std::vector<ModuleImage> copied;
    {
        // The point table is locked only while its modules are copied; the image is built from the
        // copy afterwards.
        auto lock = table.lock();
        copied = copyModules(table, nullptr);
    }
    // Modbus units are numbered from 1 in the order the copy lists the modules.
    for (std::size_t k = 0; k < copied.size(); ++k)
        units.set(copied[k].serial, static_cast<int>(k) + 1);
    auto image = makeImage(copied, units);
    service.server().setImage(image);

    // The image step every 50 ms, timing its locked copy, while a phase runs.
    std::atomic<bool> stepping{false};
    // Written only by the stepper thread and read only after stopStepping has joined it.
    std::vector<double> holds;
    std::thread stepper;
    // Each startStepping must be followed by stopStepping before the next, since assigning to a
    // std::thread that is still joinable terminates the program.
    const auto startStepping = [&] {
        stepping = true;
        stepper = std::thread([&] {
            while (stepping) {
                const auto t0 = Steady::now();
                std::vector<ModuleImage> m;
                {
                    auto lock = table.lock();
                    m = copyModules(table, nullptr);
                }
                // Only the locked copy is timed; building and installing the image happen after
                // the lock is released.
                holds.push_back(micros(Steady::now() - t0));
                service.server().setImage(makeImage(std::move(m), units));
                std::this_thread::sleep_for(50ms);
            }
        });
    };
    const auto stopStepping = [&] {
        stepping = false;
        stepper.join();
    };

    std::printf("modbus-bench: %d clients x 125 registers, %.1f s a phase, %zu modules\n", clients,
                seconds, modules.size());
    // Every phase probes the same first module, so its answer times compare across phases.
    Probe probe(*modules[0]);

    // The module link alone.
    Samples quiet = probe.run(seconds);

    // The Modbus load, with the module link probed meanwhile.
    Samples loaded, ours;
    startStepping();
    {
        // The probe runs on its own thread for the same length of time as the clients, so the
        // module link is measured while the Modbus load is on.
        std::thread p([&] { loaded = probe.run(seconds); });
        ours = poll(service.server().port(), clients, seconds);
        p.join();
    }
    stopStepping();

    // The bare libmodbus server, same map, same clients.
    Samples bare;
    {
        // Built from the first image, the baseline answers the same registers; the 100 ms pause
        // gives its serving thread time to start before the clients connect.
        BareServer baseline(*image);
        std::this_thread::sleep_for(100ms);
        bare = poll(baseline.port(), clients, seconds);
    }

    // Abuse: hostile frames, a client that never reads, a thousand connections, a refused client.
    const long rssBefore = residentKb();
    Samples abused;
    std::atomic<bool> abusing{true};
    std::vector<std::thread> abusers;
    const std::uint16_t mbPort = service.server().port();
    // Opens a plain TCP socket to the panel's Modbus port on loopback and returns its descriptor
    // for the caller to write to and close.
    const auto connectRaw = [mbPort] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(mbPort);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        return fd;
    };
    abusers.emplace_back([&] { // malformed headers, lying lengths, unknown functions
        const std::uint8_t frames[][12] = {{0, 1, 0, 9, 0, 6, 1, 4, 0, 0, 0, 1},
                                           {0, 1, 0, 0, 0, 99, 1, 4, 0, 0, 0, 1},
                                           {0, 1, 0, 0, 0, 6, 1, 0x2B, 0, 0, 0, 1},
                                           {0, 1, 0, 0, 0, 6, 255, 4, 0, 0, 0, 126}};
        while (abusing)
            for (const auto& f : frames) {
                // A fresh connection for each frame, sent once and closed, so each bad frame
                // reaches the server on its own.
                const int fd = connectRaw();
                ::send(fd, f, sizeof f, MSG_NOSIGNAL);
                ::close(fd);
            }
    });
    abusers.emplace_back([&] { // never reads its answers
        while (abusing) {
            const int fd = connectRaw();
            const std::uint8_t f[] = {0, 1, 0, 0, 0, 6, 255, 4, 0, 0, 0, 125};
            std::vector<std::uint8_t> burst;
            // 1000 copies of one read request in a single buffer, sent without ever reading an
            // answer.
            for (int i = 0; i < 1000; ++i)
                burst.insert(burst.end(), std::begin(f), std::end(f));
            const auto until = Steady::now() + 2s;
            // For 2 s per connection the burst is resent without blocking; when the socket's
            // buffer is full the send fails and the thread backs off 5 ms.
            while (abusing && Steady::now() < until)
                if (::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                    std::this_thread::sleep_for(5ms);
            ::close(fd);
        }
    });
    abusers.emplace_back([&] { // a thousand connections, held, then again
        while (abusing) {
            std::vector<int> fds;
            // Up to 1000 connections are opened, held for a second and closed, over and over until
            // the abuse ends.
            for (int i = 0; i < 1000 && abusing; ++i)
                fds.push_back(connectRaw());
            std::this_thread::sleep_for(1s);
            for (int fd : fds)
                ::close(fd);
        }
    });
    startStepping();
    abused = probe.run(seconds);
    // The abusers stop only when the probe is done, and are joined before the stepping stops.
    abusing = false;
    for (auto& t : abusers)
        t.join();
    stopStepping();
    const long rssAfter = residentKb();
    // The server's counters are read once the abuse is over, for the summary line.
    const ModbusServerCounts counts = service.server().counts();

    std::printf("\n  module link answer p99 alone:          %8.1f us (%zu answers, %llu errors)\n",
                quiet.percentile(0.99), quiet.us.size(),
                static_cast<unsigned long long>(quiet.errors));
    std::printf("  module link answer p99, Modbus load:   %8.1f us (%zu answers, %llu errors)\n",
                loaded.percentile(0.99), loaded.us.size(),
                static_cast<unsigned long long>(loaded.errors));
    std::printf("  panel's server:  %9.0f requests/s, p50 %7.1f us, p99 %7.1f us, errors %llu\n",
                ours.perSecond(), ours.percentile(0.5), ours.percentile(0.99),
                static_cast<unsigned long long>(ours.errors));
    std::printf("  bare libmodbus:  %9.0f requests/s, p50 %7.1f us, p99 %7.1f us, errors %llu\n",
                bare.perSecond(), bare.percentile(0.5), bare.percentile(0.99),
                static_cast<unsigned long long>(bare.errors));
    // Sorted once here; with 201 steps the p50 is index 100 and the p99 index 200 × 99 / 100 =
    // 198.
    std::sort(holds.begin(), holds.end());
    std::printf("  image step under the point-table lock: p50 %.1f us, p99 %.1f us, max %.1f us "
                "(%zu steps)\n",
                holds.empty() ? 0 : holds[holds.size() / 2],
                holds.empty() ? 0 : holds[(holds.size() - 1) * 99 / 100],
                holds.empty() ? 0 : holds.back(), holds.size());
    std::printf("  abuse: module link p99 %.2f ms, max %.2f ms, errors %llu; memory %+ld kB; "
                "server: accepted %llu, over limit %llu, evicted %llu, malformed %llu, "
                "never-read closed %llu\n",
                abused.percentile(0.99) / 1000.0, abused.percentile(1.0) / 1000.0,
                static_cast<unsigned long long>(abused.errors), rssAfter - rssBefore,
                static_cast<unsigned long long>(counts.accepted),
                static_cast<unsigned long long>(counts.overLimit),
                static_cast<unsigned long long>(counts.evicted),
                static_cast<unsigned long long>(counts.closedMalformed),
                static_cast<unsigned long long>(counts.closedSendFailed));

    // With the bare server at 50000 requests/s and the panel's at 42000, rate is 0.84 and the
    // first target is met.
    const double rate = bare.perSecond() > 0 ? ours.perSecond() / bare.perSecond() : 0;
    const double tail =
        bare.percentile(0.99) > 0 ? ours.percentile(0.99) / bare.percentile(0.99) : 0;
    const double linkRatio =
        quiet.percentile(0.99) > 0 ? loaded.percentile(0.99) / quiet.percentile(0.99) : 0;
    const double abuseP99 = abused.percentile(0.99) / 1000.0;
    // Memory growth in kB is turned into MB: 5120 kB more gives 5.0 MB.
    const double grownMb = static_cast<double>(rssAfter - rssBefore) / 1024.0;
    std::printf("\nTargets\n");
    std::printf("  requests/s >= 0.8 x bare libmodbus:       %.2f  %s\n", rate,
                verdict(rate >= 0.8));
    std::printf("  p99 <= 2 x bare libmodbus's p99:          %.2f  %s\n", tail,
                verdict(tail <= 2.0));
    // The load target also needs every probe frame under load to have been answered.
    std::printf("  module link p99 with load <= 1.2 x without: %.2f  %s\n", linkRatio,
                verdict(linkRatio <= 1.2 && loaded.errors == 0));
    std::printf("  abuse: link p99 <= 20 ms, no error:       %.2f ms, %llu  %s\n", abuseP99,
                static_cast<unsigned long long>(abused.errors),
                verdict(abuseP99 <= 20 && abused.errors == 0));
    std::printf("  abuse: memory within +10 MB:              %+.1f MB  %s\n", grownMb,
                verdict(grownMb <= 10));
    service.stop();
    link.stop();
    return 0;
}
