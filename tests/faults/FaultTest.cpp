#include "LoopbackModule.h"
#include "SimRunner.h"
#include "app/Panel.h"
#include "link/ModuleServer.h"
#include "support/Eventually.h"
#include "support/QtPrinters.h"
#include "support/RecorderPanelUi.h"
#include "support/RecorderUi.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace telvara::test {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using bench::loopbackAddress;
using bench::LoopbackModule;
using Kind = modsim::SimModule::CommandResult::Kind;

const modsim::SimModel& lira() {
    return *modsim::findSimModel("lira");
}

std::unique_ptr<LoopbackModule> makeModule(int k, std::uint16_t port, bench::Narrow narrow = {}) {
    auto m =
        std::make_unique<LoopbackModule>(lira(), QString::number(10000 + k), loopbackAddress(k));
    m->connect(port, narrow);
    return m;
}

// Threads that send until told to stop; joined however the test ends, a failed assertion too.
class Senders {
public:
    ~Senders() { stopAndJoin(); }
    void start(std::function<void(const std::atomic<bool>& stop)> body) {
        threads_.emplace_back([this, body = std::move(body)] { body(stop_); });
    }
    void stopAndJoin() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// One status frame, one answer meant for this module.
bool roundTrip(LoopbackModule& m, int waitMs = 3000) {
    m.sendStatus();
    const auto a = m.awaitAnswer(waitMs);
    return a && (a->result.kind == Kind::Idle || a->result.kind == Kind::Applied);
}

class ModuleServerFaults : public ::testing::Test {
protected:
    PointTable table;
    RecorderUi ui;
    LocaleFormats formats = LocaleFormats::brazilian();
    std::unique_ptr<ModuleServer> server;

    void startServer(net::ServerLimits limits = {}) {
        server = std::make_unique<ModuleServer>(table, ui, SystemClock::instance(), formats,
                                                std::move(limits));
        server->setDefaultPort(0);
        server->start();
    }
    void TearDown() override {
        if (server)
            server->stop();
    }
    std::uint16_t port() const { return server->boundPort(); }
    std::size_t open() { return server->connections().size(); }

    std::unique_ptr<LoopbackModule> bringUp(int k) {
        auto m = makeModule(k, port());
        EXPECT_TRUE(m->sendUntilAnswered()) << "module " << k;
        return m;
    }
    bool statusContains(const QString& text) {
        return ui.snapshot(&RecorderUi::status).join('\n').contains(text);
    }
};

// Sanitizers slow every step several times over; the bounds are about waiting, not speed. A
// server that waited for the stuck peer would hold the others for a whole send time-out (3 s).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 5;
#else
constexpr int kSlowdown = 1;
#endif

TEST_F(ModuleServerFaults, ModuleThatNeverReadsDelaysNobodyAndIsDropped) {
    startServer();
    std::vector<std::unique_ptr<LoopbackModule>> others;
    for (int k = 0; k < 3; ++k)
        others.push_back(bringUp(k));
    auto stuck = makeModule(3, port(), {2048, 88});
    ASSERT_TRUE(stuck->sendUntilAnswered());
    for (auto& m : others)
        m->drain(20);

    Senders flood;
    flood.start([&](const std::atomic<bool>& stop) {
        // Some 5000 frames a second, never reading, until the panel gives up on it; slower under
        // a sanitizer, so that the panel, slowed down too, is the one to give up and not the
        // module's own send.
        try {
            while (!stop) {
                stuck->sendStatus();
                std::this_thread::sleep_for(200us * kSlowdown);
            }
        } catch (const net::NetError&) {
        }
    });

    const auto deadline = Steady::now() + 60s;
    std::vector<Steady::duration> roundTrips;
    bool dropped = false;
    while (!dropped && Steady::now() < deadline) {
        for (auto& m : others) {
            const auto t0 = Steady::now();
            ASSERT_TRUE(roundTrip(*m)) << "a module next to the stuck one got no answer";
            roundTrips.push_back(Steady::now() - t0);
        }
        dropped = statusContains(QStringLiteral("o módulo não recebe as respostas")) ||
                  statusContains(QStringLiteral("respostas demais à espera do módulo"));
    }
    flood.stopAndJoin();

    EXPECT_TRUE(dropped) << "the stuck module was never dropped; status: "
                         << ui.snapshot(&RecorderUi::status).join('\n').toStdString();
    EXPECT_TRUE(eventually([&] { return open() == others.size(); }));
    ASSERT_GT(roundTrips.size(), 20u);
    std::sort(roundTrips.begin(), roundTrips.end());
    // A busy machine may hold any one thread back now and then: the tail is judged by its 99th
    // percentile, the worst case against the time-out a waiting server would cost.
    EXPECT_LT(roundTrips[roundTrips.size() * 99 / 100], kSlowdown * 100ms)
        << "a blocked peer held the other modules' answers back";
    EXPECT_LT(roundTrips.back(), kSlowdown * 1s);
    for (auto& m : others)
        EXPECT_TRUE(roundTrip(*m));
}

// The simulator's misbehaving modules all at once, beside a well-behaved one.
TEST_F(ModuleServerFaults, MisbehavingModulesLeaveAWellBehavedOneServedAndTheTableWhole) {
    startServer();
    auto good = bringUp(0);
    good->drain(20);
    const auto faulty = [&](modsim::SimFault fault, int address, const QString& serial,
                            int connections = 1) {
        modsim::SimOptions o;
        o.connectionsPerModule = connections;
        o.port = port();
        o.fault = fault;
        o.sourceAddress = loopbackAddress(address);
        o.intervalMs = 20;
        o.reconnectMinMs = 10;
        o.modules = {{&lira(), serial}};
        return std::make_unique<modsim::SimRunner>(o, nullptr, nullptr);
    };
    std::vector<std::unique_ptr<modsim::SimRunner>> runners;
    runners.push_back(faulty(modsim::SimFault::Garbage, 1, "20001"));
    runners.push_back(faulty(modsim::SimFault::CutFrames, 2, "20002"));
    runners.push_back(faulty(modsim::SimFault::ReconnectStorm, 3, "20003"));
    runners.push_back(faulty(modsim::SimFault::NeverRead, 4, "20004"));
    // One module speaking on three connections at once.
    runners.push_back(faulty(modsim::SimFault::None, 5, "20005", 3));
    for (auto& r : runners)
        r->start();

    std::vector<Steady::duration> roundTrips;
    const auto end = Steady::now() + 2s;
    while (Steady::now() < end) {
        const auto t0 = Steady::now();
        ASSERT_TRUE(roundTrip(*good)) << "the well-behaved module went unanswered";
        roundTrips.push_back(Steady::now() - t0);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(runners[0]->bytesSent(), 0u);
    EXPECT_GT(runners[2]->connects(), 20u) << "the storm did not storm";
    for (auto& r : runners)
        r->stop();

    std::sort(roundTrips.begin(), roundTrips.end());
    EXPECT_LT(roundTrips[roundTrips.size() * 99 / 100], kSlowdown * 100ms);
    // Nothing of the storm stays open; the table holds whole blocks, the cut frames' module
    // among them, and never the garbage's.
    EXPECT_TRUE(eventually([&] { return open() == 1; }));
    auto l = table.lock();
    QStringList serials;
    for (int r = 0; r < table.Total_disp; r += 3) {
        EXPECT_EQ("VOLK-Lira", table.cell(col::Modelo, r));
        EXPECT_EQ(table.cell(col::Numero, r), table.cell(col::Numero, r + 2));
        serials << table.cell(col::Numero, r);
    }
    EXPECT_TRUE(serials.contains("2000212")) << serials.join(' ').toStdString();
    EXPECT_TRUE(serials.contains("2000312"));
    EXPECT_EQ(1, serials.count("2000512")) << "registered once for its three connections";
    EXPECT_FALSE(serials.contains("2000112"));
    EXPECT_EQ(table.Total_disp, 3 * static_cast<int>(serials.size()));
}

TEST_F(ModuleServerFaults, FrameCutByDisconnectChangesNothing) {
    startServer();
    auto known = bringUp(0);
    auto other = bringUp(1);
    known->drain(20);
    QString rx;
    int total = 0;
    {
        auto l = table.lock();
        rx = table.cell(col::Rx1, 0);
        total = table.Total_disp;
    }
    const auto reports = ui.snapshot(&RecorderUi::status).size();
    const QByteArray frame = known->module().statusFrame();
    // A known module and a module never seen, each cut after the model code.
    auto unknown = makeModule(2, port());
    for (LoopbackModule* m : {known.get(), unknown.get()}) {
        m->send(std::string_view(frame.constData(), 12));
        m->disconnect();
    }

    EXPECT_TRUE(eventually([&] { return open() == 1; }));
    // Each ended connection shows its error.
    EXPECT_TRUE(eventually([&] { return ui.snapshot(&RecorderUi::status).size() == reports + 2; }));
    {
        auto l = table.lock();
        EXPECT_EQ(table.cell(col::Rx1, 0), rx);
        EXPECT_EQ(table.Total_disp, total);
    }
    EXPECT_TRUE(roundTrip(*other));
}

TEST_F(ModuleServerFaults, TwoHundredShortConnectionsLeaveNoThreadOrConnectionBehind) {
    startServer();
    auto live = bringUp(0);
    live->drain(20);
    const int threadsBefore = threadCount();

    const QByteArray frame = live->module().statusFrame();
    for (int n = 0; n < 200; ++n) {
        LoopbackModule m(lira(), QStringLiteral("20000"), loopbackAddress(1 + n % 8));
        m.connect(port());
        switch (n % 3) {
        case 0:
            break; // gone at once
        case 1:
            m.sendStatus(); // registers one more module, then updates it
            break;
        case 2:
            m.send(std::string_view(frame.constData(), 5)); // cut short
            break;
        }
        m.disconnect();
        if (n % 25 == 0) {
            ASSERT_TRUE(roundTrip(*live)) << "after " << n << " connections";
        }
    }

    EXPECT_TRUE(eventually([&] { return open() == 1; }));
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
    live->drain(20);
    EXPECT_TRUE(roundTrip(*live));
}

TEST_F(ModuleServerFaults, ModuleReconnectingWhileItsOldConnectionIsOpenIsServedOnBoth) {
    startServer();
    auto old = bringUp(5);
    old->drain(20);
    int total = 0;
    {
        auto l = table.lock();
        total = table.Total_disp;
    }
    // The same module from the same address on a new connection; the old one lingers.
    auto fresh = std::make_unique<LoopbackModule>(lira(), old->module().serial(), old->source());
    fresh->connect(port());
    ASSERT_TRUE(roundTrip(*fresh));
    // Both connections come from the module's address, so the old one gets the answer too.
    const auto copy = old->awaitAnswer(3000);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->result.kind, Kind::Idle);

    // A command reaches the module on its new connection.
    {
        auto l = table.lock();
        table.setCell(col::StCom, 1, QStringLiteral("ON"));
    }
    fresh->sendStatus();
    const auto command = fresh->awaitAnswer(3000);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->result.kind, Kind::Applied);
    EXPECT_TRUE(fresh->module().output(0));
    ASSERT_TRUE(roundTrip(*fresh));
    {
        auto l = table.lock();
        EXPECT_EQ(table.cell(col::StLido, 1), QStringLiteral("ON"));
        EXPECT_EQ(table.Total_disp, total) << "the module was registered twice";
    }

    old->disconnect();
    EXPECT_TRUE(eventually([&] { return open() == 1; }));
    fresh->drain(20);
    EXPECT_TRUE(roundTrip(*fresh));
}

// The F6 path: the server stops (joining the network thread) while modules are sending,
// then the table is reset.
TEST(PanelFaults, ServerStoppedWhileThirtyEightModulesSendResetsTheTable) {
    RecorderPanelUi ui;
    const int threadsBefore = threadCount();
    auto panel =
        std::make_unique<Panel>(ui, SystemClock::instance(), LocaleFormats::brazilian(), 500);
    panel->server().setDefaultPort(0);
    panel->server().start();
    const std::uint16_t port = panel->server().boundPort();

    // 34 VOLK-Lira blocks fill the rows a module may begin on; the last four are never placed.
    constexpr int kModules = 38;
    constexpr int kPlaced = 34;
    std::vector<std::unique_ptr<LoopbackModule>> modules;
    for (int k = 0; k < kModules; ++k) {
        modules.push_back(makeModule(k, port));
        if (k < kPlaced) {
            ASSERT_TRUE(modules.back()->sendUntilAnswered()) << "module " << k;
        }
    }
    {
        auto l = panel->table().lock();
        ASSERT_EQ(panel->table().Total_disp, 3 * kPlaced);
    }

    std::atomic<int> answers{0};
    Senders senders;
    for (auto& m : modules)
        senders.start([&, mod = m.get()](const std::atomic<bool>& stop) {
            try {
                while (!stop) {
                    mod->sendStatus();
                    if (mod->awaitAnswer(50))
                        ++answers;
                }
            } catch (const net::NetError&) {
                // The server went away under it.
            }
        });
    ASSERT_TRUE(eventually([&] { return answers > 500; }, 10s));

    auto reset = std::async(std::launch::async, [&] { panel->manualReset(); });
    if (reset.wait_for(15s) != std::future_status::ready) {
        ADD_FAILURE() << "F6 did not return: deadlock between the server stop and a handler";
        std::abort(); // nothing left to join safely
    }
    reset.get();
    EXPECT_FALSE(panel->server().running());
    EXPECT_EQ(panel->server().connections().size(), 0u);
    {
        auto l = panel->table().lock();
        EXPECT_EQ(panel->table().Total_disp, 0);
        EXPECT_EQ(panel->table().caption, kBareCaption);
        for (int r = 0; r < kScanRows + 15; ++r)
            for (int c = 0; c <= col::ValorExibido; ++c)
                ASSERT_TRUE(panel->table().cell(c, r).isEmpty()) << "row " << r << " column " << c;
    }

    senders.stopAndJoin();
    modules.clear();
    panel.reset();
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
}

} // namespace

} // namespace telvara::test
