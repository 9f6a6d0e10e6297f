#include "net/TcpServer.h"
#include "net/HostLookup.h"
#include "net/TcpStream.h"
#include "support/Eventually.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using namespace telvara::net;
using telvara::test::eventually;
using telvara::test::threadCount;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

using Receive = std::function<bool(Connection&, std::span<const std::uint8_t>)>;

// Builds the string from pointer and size, so zero bytes are kept and no terminator is needed.
std::string text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Answers every arrival with the same bytes.
bool echo(Connection& c, std::span<const std::uint8_t> bytes) {
    // Returning true reports the arrival as a frame, which the idle test shows is what keeps a
    // connection from timing out.
    c.write(text(bytes));
    return true;
}

// What the server's handlers saw, read under a lock by the test thread.
struct Recorder {
    std::mutex m;
    int connects = 0;
    int disconnects = 0;
    std::vector<std::string> errors;
    std::vector<NetError::Kind> kinds; // NetError::Kind::Failed for other errors too
    std::vector<long long> limitsMs;   // the time-out each NetError says ran out
    // One entry per refusal report: the peer's address and the connection limit in force.
    std::vector<std::pair<std::string, std::size_t>> refused;
    // Set by each onConnect, so with several clients they hold the last connection's values.
    std::string peer, local;
    std::uint16_t localPort = 0;

    // The lambda returns by value, so the caller gets a copy taken while m is held, never a
    // reference into the shared fields.
    template <class F> auto read(F f) {
        std::lock_guard g(m);
        return f();
    }
};

// Reads n bytes, failing the test instead of blocking when they do not come.
std::string readN(TcpStream& c, std::size_t n) {
    std::string s;
    // Reads one byte at a time, waiting up to 3 s for each; after the first wait that fails it
    // stops and returns the shorter string, which then fails the caller's comparison.
    while (s.size() < n) {
        if (!c.waitForData(3000)) {
            ADD_FAILURE() << "no data after " << s.size() << " bytes";
            break;
        }
        s += static_cast<char>(c.readByte());
    }
    return s;
}

// True once the peer has ended the stream (whatever it sent before is skipped).
bool endsWithin(TcpStream& c, std::chrono::milliseconds limit) {
    // Reads in 100 ms slices until the limit. Only a thrown NetError ends the wait with true;
    // bytes that arrive are thrown away and the loop goes on.
    const auto end = Steady::now() + limit;
    std::array<std::uint8_t, 4096> buffer{};
    while (Steady::now() < end) {
        try {
            c.read(buffer, 100);
        } catch (const NetError&) {
            return true;
        }
    }
    return false;
}

class TcpServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which boundPort then reports, so parallel runs do
    // not collide.
    void startServer(Receive receive = echo, ServerLimits limits = {}) {
        TcpServer::Handlers h;
        // Runs on the server's thread, hence the lock around each Recorder update.
        h.onConnect = [this](Connection& c) {
            std::lock_guard g(rec.m);
            ++rec.connects;
            rec.peer = c.peerAddress();
            rec.local = c.localAddress();
            rec.localPort = c.localPort();
        };
        h.onReceive = std::move(receive);
        h.onException = [this](Connection&, const std::exception& e) {
            std::lock_guard g(rec.m);
            rec.errors.push_back(e.what());
            // Non-NetError exceptions push Failed and 0, which keeps errors, kinds and limitsMs
            // the same length so index i of each describes the same exception.
            const auto* n = dynamic_cast<const NetError*>(&e);
            rec.kinds.push_back(n ? n->kind() : NetError::Kind::Failed);
            rec.limitsMs.push_back(n ? n->limitMs() : 0);
        };
        h.onDisconnect = [this](Connection&) {
            std::lock_guard g(rec.m);
            ++rec.disconnects;
        };
        h.onRefused = [this](const std::string& peer, std::size_t limit) {
            std::lock_guard g(rec.m);
            rec.refused.emplace_back(peer, limit);
        };
        server = std::make_unique<TcpServer>(std::move(h), std::move(limits));
        server->start(0);
    }
    std::unique_ptr<TcpStream> connect(StreamOptions options = {}) {
        return TcpStream::connect("127.0.0.1", server->boundPort(), 2000, options);
    }
    int disconnects() {
        return rec.read([&] { return rec.disconnects; });
    }
    // Runs even when an assertion ended the test early, so a server's thread and sockets do not
    // outlive its test.
    void TearDown() override {
        if (server)
            server->stop();
    }

    Recorder rec;
    std::unique_ptr<TcpServer> server;
};

TEST_F(TcpServerTest, EchoesAndReportsAddresses) {
    startServer();
    ASSERT_TRUE(server->running());
    ASSERT_NE(0, server->boundPort());
    auto c = connect();
    c->write("hello");
    EXPECT_EQ("hello", readN(*c, 5));

    EXPECT_EQ(1, rec.read([&] { return rec.connects; }));
    EXPECT_EQ("127.0.0.1", rec.read([&] { return rec.peer; }));
    EXPECT_EQ("127.0.0.1", rec.read([&] { return rec.local; }));
    // The client dialed boundPort, so the accepted socket's local port must equal it.
    EXPECT_EQ(server->boundPort(), rec.read([&] { return rec.localPort; }));
    EXPECT_EQ("127.0.0.1", c->peerAddress());
    EXPECT_NE(0, c->localPort());
    EXPECT_EQ(1u, server->connections().size());
}

TEST_F(TcpServerTest, EveryWayAConnectionEndsIsReportedOnce) {
    // 'E' queues "<ab" and then fails the handler: the bytes still reach the peer.
    startServer([](Connection& c, std::span<const std::uint8_t> bytes) {
        if (text(bytes) == "E") {
            c.write("<ab");
            throw std::runtime_error("bye");
        }
        return echo(c, bytes);
    });
    auto failing = connect();
    failing->write("E");
    // The bytes queued before the throw are still delivered, and only then does the server end the
    // stream.
    EXPECT_EQ("<ab", readN(*failing, 3));
    EXPECT_TRUE(endsWithin(*failing, 3s));
    ASSERT_TRUE(eventually([&] { return disconnects() == 1; }));

    auto leaving = connect();
    leaving->write("x");
    EXPECT_EQ("x", readN(*leaving, 1));
    // A clean close from the client still reaches onException as a Closed error before
    // onDisconnect, which is why errors ends with the peer-closed message.
    leaving->close();
    ASSERT_TRUE(eventually([&] { return disconnects() == 2; }));

    EXPECT_EQ((std::vector<std::string>{"bye", "Connection closed by peer"}),
              rec.read([&] { return rec.errors; }));
    EXPECT_EQ(NetError::Kind::Closed, rec.read([&] { return rec.kinds.back(); }));
    EXPECT_EQ(0u, server->connections().size());
}

TEST_F(TcpServerTest, PeerThatStopsReadingIsDroppedAfterTheSendTimeoutOthersGoOn) {
    ServerLimits limits;
    limits.sendTimeoutMs = 200;
    limits.sweepIntervalMs = 20;
    // 64 MiB is far above the 256 × 64 KiB = 16 MiB the handler queues, so the queue limit never
    // trips and only the 200 ms send time-out can end the stalled connection.
    limits.maxQueuedBytes = 64 << 20;
    startServer(
        [](Connection& c, std::span<const std::uint8_t> bytes) {
            if (text(bytes) != "F")
                return echo(c, bytes);
            // Far more than the kernel buffers hold for a peer that reads nothing.
            const std::string chunk(64 * 1024, 'x');
            for (int k = 0; k < 256; ++k)
                c.write(chunk);
            return true;
        },
        limits);
    StreamOptions narrow;
    // A small receive buffer on the stalled client makes the kernel's buffers fill sooner.
    narrow.receiveBufferBytes = 2048;
    auto stalled = connect(narrow);
    auto other = connect();
    stalled->write("F"); // and never read

    // Nobody waits for the stalled peer meanwhile.
    for (int k = 0; k < 20; ++k) {
        const auto t0 = Steady::now();
        other->write("p");
        EXPECT_EQ("p", readN(*other, 1));
        EXPECT_LT(Steady::now() - t0, 1s);
    }
    ASSERT_TRUE(eventually([&] { return disconnects() == 1; }, 10s));
    EXPECT_EQ(std::vector{NetError::Kind::SendTimeout}, rec.read([&] { return rec.kinds; }));
    other->write("ping");
    EXPECT_EQ("ping", readN(*other, 4));
    // Only the other connection is left once the stalled one is dropped.
    EXPECT_EQ(1u, server->connections().size());
}

TEST_F(TcpServerTest, MoreQueuedForOnePeerThanItMayHoldEndsThatConnectionOnly) {
    ServerLimits limits;
    // The first 600 bytes fit; the second 600 would make 1200 queued, over 1000, so that write
    // throws SendQueueFull.
    limits.maxQueuedBytes = 1000;
    std::atomic<bool> threw{false};
    startServer(
        [&](Connection& c, std::span<const std::uint8_t> bytes) {
            if (text(bytes) != "F")
                return echo(c, bytes);
            c.write(std::string(600, 'x'));
            try {
                c.write(std::string(600, 'y'));
            } catch (const NetError& e) {
                threw = e.kind() == NetError::Kind::SendQueueFull;
                // Rethrowing hands the error to the server, which reports it through onException
                // and ends this connection alone.
                throw;
            }
            return true;
        },
        limits);
    auto greedy = connect();
    auto other = connect();
    greedy->write("F");
    EXPECT_TRUE(endsWithin(*greedy, 3s));
    EXPECT_TRUE(threw);
    ASSERT_TRUE(eventually([&] { return disconnects() == 1; }));
    EXPECT_EQ(std::vector{NetError::Kind::SendQueueFull}, rec.read([&] { return rec.kinds; }));
    other->write("ok");
    EXPECT_EQ("ok", readN(*other, 2));
}

// The idle time-out is the one the panel's module server ships with: the panel leaves it at the
// default, so the default is what is checked here.
TEST_F(TcpServerTest, ConnectionWithoutAFrameForTheIdleTimeOutIsClosed) {
    const auto base = Steady::now();
    std::atomic<int> seconds{0};
    ServerLimits limits;
    limits.sweepIntervalMs = 10;
    // The server's clock is this function, so the test moves time by setting seconds. The counter
    // is atomic because the network thread reads it.
    limits.now = [&] {
        return base + std::chrono::seconds(seconds.load());
    };
    // A frame is anything ending in '>'; other bytes keep a connection busy, not alive.
    std::atomic<std::size_t> bytesRead{0};
    startServer(
        [&](Connection&, std::span<const std::uint8_t> bytes) {
            bytesRead += bytes.size();
            return !bytes.empty() && bytes.back() == '>';
        },
        limits);
    auto silent = connect();
    auto talking = connect();
    auto garbage = connect();
    ASSERT_TRUE(eventually([&] { return server->connections().size() == 3; }));

    // At 59 s the talking client sends a 7-byte frame and the garbage client 4 bytes with no '>',
    // 11 bytes in all.
    seconds = 59;
    talking->write("<frame>");
    garbage->write("zzzz");
    ASSERT_TRUE(eventually([&] { return bytesRead == 11; })) << "both read at 59 s";
    EXPECT_EQ(3u, server->connections().size());

    // At 61 s the silent and garbage connections have gone 61 s without a frame, over the 60 s
    // default; the talking one's last frame is only 2 s old.
    seconds = 61;
    ASSERT_TRUE(eventually([&] { return disconnects() == 2; }));
    EXPECT_TRUE(endsWithin(*silent, 3s));
    EXPECT_TRUE(endsWithin(*garbage, 3s));
    EXPECT_EQ(1u, server->connections().size()) << "its last frame came at 59 s";
    EXPECT_EQ((std::vector{NetError::Kind::Idle, NetError::Kind::Idle}),
              rec.read([&] { return rec.kinds; }));
    EXPECT_EQ((std::vector<long long>{60000, 60000}), rec.read([&] { return rec.limitsMs; }))
        << "the operator's message is worded from this";

    // At 120 s the talking connection's last frame, at 59 s, is 61 s old, so it is closed too.
    seconds = 120;
    ASSERT_TRUE(eventually([&] { return disconnects() == 3; }));
}

TEST_F(TcpServerTest, ConnectionsBeyondTheLimitAreRefused) {
    ServerLimits limits;
    limits.maxConnections = 3;
    startServer(echo, limits);
    ASSERT_EQ(3u, server->connectionLimit());
    std::vector<std::unique_ptr<TcpStream>> clients;
    for (int k = 0; k < 3; ++k)
        clients.push_back(connect());
    ASSERT_TRUE(eventually([&] { return server->connections().size() == 3; }));
    auto refused = connect();
    auto alsoRefused = connect();
    // Connections over the limit are accepted and then closed at once, so the client sees its
    // stream end.
    EXPECT_TRUE(endsWithin(*refused, 3s));
    EXPECT_TRUE(endsWithin(*alsoRefused, 3s));
    // Said once for the burst, with the limit.
    const auto said = rec.read([&] { return rec.refused; });
    // Two refusals in a row produce only one report.
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ("127.0.0.1", said[0].first);
    EXPECT_EQ(3u, said[0].second);
    EXPECT_EQ(3u, server->connections().size());

    // Closing one client frees a slot, so the next connection is served normally.
    clients[0]->close();
    ASSERT_TRUE(eventually([&] { return server->connections().size() == 2; }));
    auto late = connect();
    late->write("in");
    EXPECT_EQ("in", readN(*late, 2));
}

TEST_F(TcpServerTest, ManyConnectionsNoThreadForAnyOfThem) {
    const int before = threadCount();
    startServer();
    // Starting the server adds exactly one thread, and 100 connections add none.
    EXPECT_EQ(before + 1, threadCount()) << "the network thread";
    std::vector<std::unique_ptr<TcpStream>> clients;
    for (int k = 0; k < 100; ++k)
        clients.push_back(connect());
    ASSERT_TRUE(eventually([&] { return server->connections().size() == 100; }));
    EXPECT_EQ(before + 1, threadCount());
    clients.clear();
    // Each of these 200 connections is opened and dropped at once, yet each still counts as a
    // disconnect: 100 + 200 = 300.
    for (int i = 0; i < 200; ++i)
        connect().reset();
    ASSERT_TRUE(eventually([&] { return disconnects() == 300; }, 20s)) << disconnects();
    EXPECT_EQ(0u, server->connections().size());
    server->stop();
    // Stopping removes the network thread, so the count returns to where it began.
    EXPECT_EQ(before, threadCount());
}

TEST_F(TcpServerTest, StopClosesEveryConnectionAndReportsNoError) {
    startServer();
    std::vector<std::unique_ptr<TcpStream>> clients;
    for (int i = 0; i < 5; ++i)
        clients.push_back(connect());
    ASSERT_TRUE(eventually([&] { return rec.read([&] { return rec.connects; }) == 5; }));

    const auto t0 = Steady::now();
    server->stop();
    EXPECT_LT(Steady::now() - t0, 2s);
    EXPECT_FALSE(server->running());
    // After stop the server reports port 0 and an empty connection list.
    EXPECT_EQ(0, server->boundPort());
    EXPECT_EQ(0u, server->connections().size());
    // Each of the five connections is reported as a disconnect, with no error.
    EXPECT_EQ(5, disconnects());
    EXPECT_TRUE(rec.read([&] { return rec.errors.empty(); })) << "our own stop is no error";
    for (auto& c : clients)
        EXPECT_TRUE(endsWithin(*c, 3s));
}

TEST_F(TcpServerTest, StopWaitsForAHandlerBusyWithLocksWithoutDeadlock) {
    // As in the link engine: a handler takes an outside lock, then the connection list's lock,
    // and writes to every connection.
    std::mutex tableLock;
    std::atomic<bool> waiting{false};
    startServer([&](Connection&, std::span<const std::uint8_t>) {
        waiting = true;
        std::lock_guard table(tableLock);
        std::lock_guard list(server->connections().mutex());
        for (const auto& other : server->connections().items())
            other->write("!");
        return true;
    });
    auto c = connect();
    // The test holds tableLock, so the handler blocks inside it with the connection list's lock
    // not yet taken.
    std::unique_lock table(tableLock);
    c->write("go");
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));

    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    // stop may not return while the handler still runs.
    EXPECT_EQ(std::future_status::timeout, stopped.wait_for(50ms)); // waits for the handler
    table.unlock();
    // Once tableLock is released the handler takes the list lock and writes. If stop held that
    // lock while waiting, the handler could never take it and this 5 s wait would fail.
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(5s));
    EXPECT_FALSE(server->running());
}

TEST_F(TcpServerTest, StopFromTheNetworkThreadIsRefused) {
    std::atomic<bool> refused{false};
    startServer([&](Connection&, std::span<const std::uint8_t>) {
        try {
            // stop called from the server's own thread throws logic_error and leaves the server
            // running.
            server->stop();
        } catch (const std::logic_error&) {
            refused = true;
        }
        return true;
    });
    auto c = connect();
    c->write("x");
    ASSERT_TRUE(eventually([&] { return refused.load(); }));
    EXPECT_TRUE(server->running());
}

TEST_F(TcpServerTest, RestartsOnSameAndOtherPort) {
    startServer();
    const auto port = server->boundPort();
    {
        auto c = connect();
        c->write("1");
        EXPECT_EQ("1", readN(*c, 1));
    }
    server->stop();
    // After stop nothing listens on the old port, so the connect fails with a NetError.
    EXPECT_THROW(TcpStream::connect("127.0.0.1", port, 1000), NetError);

    server->start(port); // the old connection may still be in TIME_WAIT
    EXPECT_EQ(port, server->boundPort());
    {
        auto c = connect();
        c->write("2");
        EXPECT_EQ("2", readN(*c, 1));
    }

    // A second server with no handlers must fail to bind the port the first holds, with kind
    // AddressInUse and "in use" in its message.
    TcpServer rival(TcpServer::Handlers{});
    try {
        rival.start(port);
        ADD_FAILURE() << "a second server listened on the same port";
    } catch (const NetError& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
        EXPECT_EQ(NetError::Kind::AddressInUse, e.kind());
    }

    // start on a server that is already running moves it to a new system-picked port.
    server->start(0); // a running server restarts on the new port
    EXPECT_NE(port, server->boundPort());
    auto c = connect();
    c->write("3");
    EXPECT_EQ("3", readN(*c, 1));
}

// The client side, as the simulator and the supervisory link use it.
TEST_F(TcpServerTest, StreamWaitsReadsAndDiscards) {
    startServer([](Connection& c, std::span<const std::uint8_t> bytes) {
        const std::string t = text(bytes);
        if (t == "A")
            c.write("abc");
        else if (t == "X")
            c.write("xyz");
        else
            c.write(t);
        return true;
    });
    auto c = connect();
    // Nothing has been sent yet, so 20 ms passes with no data.
    EXPECT_FALSE(c->waitForData(20));

    c->write("A");
    ASSERT_TRUE(c->waitForData(2000));
    EXPECT_EQ('a', c->readByte());
    // Drops the buffered bytes, so a zero-time wait right after finds nothing.
    c->discardInput(); // "bc" sits in the read buffer
    EXPECT_FALSE(c->waitForData(0));

    c->write("X");
    ASSERT_TRUE(c->waitForData(2000));
    c->discardInput();
    EXPECT_FALSE(c->waitForData(50));

    c->write("Q");
    EXPECT_EQ("Q", readN(*c, 1));
    EXPECT_TRUE(c->connected());
    server->stop();
    // A stream the server ended counts as readable, but the read then throws and connected turns
    // false.
    EXPECT_TRUE(c->waitForData(2000)); // the end of the stream counts as readable
    EXPECT_THROW(c->readByte(), NetError);
    EXPECT_FALSE(c->connected());
}

TEST(HostLookup, ANameServerThatNeverAnswersCostsNoMoreThanTheBudget) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> lookups{0};
    // Every lookup blocks until release is set, standing for a name server that gives no answer.
    HostLookup names([&](const std::string& host) -> std::optional<std::string> {
        ++lookups;
        std::unique_lock l(m);
        cv.wait(l, [&] { return release; });
        if (host == "nowhere")
            return std::nullopt;
        return "127.0.0.9";
    });
    // A numeric address is returned as it is, without a lookup, even with a zero budget.
    EXPECT_EQ("10.1.2.3", names.resolve("10.1.2.3", 0ms)) << "an address needs no lookup";
    // Each call gives up with Timeout within its 100 ms budget. The first lookup is still pending,
    // so no second one starts.
    for (int k = 0; k < 3; ++k) {
        const auto t0 = Steady::now();
        try {
            names.resolve("supervisor", 100ms);
            ADD_FAILURE() << "answered without a name server";
        } catch (const NetError& e) {
            EXPECT_EQ(NetError::Kind::Timeout, e.kind());
        }
        EXPECT_LT(Steady::now() - t0, 300ms);
    }
    EXPECT_EQ(1, lookups.load()) << "one lookup at a time";
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    // Once released, the pending lookup's answer serves the next call for the same name.
    EXPECT_EQ("127.0.0.9", names.resolve("supervisor", 2s)) << "the late answer serves";
    try {
        // An empty answer from the lookup surfaces as a NotFound error.
        names.resolve("nowhere", 2s);
        ADD_FAILURE() << "a name that does not exist";
    } catch (const NetError& e) {
        EXPECT_EQ(NetError::Kind::NotFound, e.kind());
    }
}

} // namespace
