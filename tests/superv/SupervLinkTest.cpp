/*
 * Drives SupervLink's timer tick against a local TCP listener that stands for the supervisory
 * program. Each test fills a PointTable under its lock, then calls TimerSupervTimer directly and
 * checks the returned SupervTick: whether it ran, whether it sent, and whether the indicator
 * changed between White and RoyalBlue. Listener keeps the raw bytes of every connection and
 * re-parses them with SupervFrameParser on each look, so tests can compare the decoded rows with
 * the table and catch malformed or extra bytes. Some tests also bound how long one tick may block
 * when the host refuses, stays silent or cannot be looked up.
 */
#include "superv/SupervLink.h"
#include "SupervFrameParser.h"
#include "SupervTestRows.h"
#include "net/HostLookup.h"
#include "net/TcpServer.h"
#include "points/PointTable.h"
#include "support/Eventually.h"
#include "support/FreePort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace telvara;
using SteadyClock = std::chrono::steady_clock;
using telvara::test::eventually;

namespace {

// Stands in for the supervisory program: keeps every byte received, per connection.
class Listener {
public:
    Listener()
        : server_({
              .onConnect = {},
              .onReceive =
                  [this](net::Connection& c, std::span<const std::uint8_t> bytes) {
                      // onReceive runs on the server's side, so the mutex guards streams_ against
                      // events() in the test thread.
                      std::lock_guard g(mutex_);
                      streams_[&c].append(reinterpret_cast<const char*>(bytes.data()),
                                          bytes.size());
                      return true;
                  },
              .onException = {},
              .onDisconnect = {},
              .onRefused = {},
          }) {
        // Port 0 lets the system pick a free port; boundPort reports it.
        server_.start(0);
    }

    std::uint16_t port() const { return server_.boundPort(); }
    void stop() { server_.stop(); }

    // Frames and errors of everything received so far, connection by connection.
    std::vector<SupervParseEvent> events() {
        // The lock is held for the whole parse, so bytes that arrive meanwhile wait for the next
        // call.
        std::lock_guard g(mutex_);
        std::vector<SupervParseEvent> out;
        // Each call parses every byte from the start, so repeated calls give the same events plus
        // any new ones. Connections come in the map's order of their addresses, not of their
        // arrival.
        for (const auto& [connection, bytes] : streams_) {
            SupervFrameParser parser;
            for (auto& e : parser.feed(bytes))
                out.push_back(std::move(e));
            // finish reports what is left over at the end of a stream, such as a cut-off frame.
            for (auto& e : parser.finish())
                out.push_back(std::move(e));
        }
        return out;
    }

    std::size_t frames() {
        std::size_t n = 0;
        for (const auto& e : events())
            n += e.kind == SupervParseEvent::Kind::Frame;
        return n;
    }

private:
    std::mutex mutex_;
    std::map<const net::Connection*, std::string> streams_;
    // Declared after mutex_ and streams_, so it is destroyed before them. Its receive callback
    // uses both and must not outlive them.
    net::TcpServer server_;
};

class SupervLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts with the client aimed at this fixture's listener. Some tests repoint
        // it afterwards.
        link.IdTCPClientSupervRem.setHost("127.0.0.1");
        link.IdTCPClientSupervRem.setPort(listener.port());
    }

    void setRows(const std::vector<SupervRow>& rows, bool flag = true) {
        // Rows are written while the table is locked, as the sender reads them.
        auto guard = table.lock();
        table.reset(kColumns - 1);
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (int c = 0; c < superv::kColumns; ++c)
                table.setCell(c, static_cast<int>(r), rows[r][static_cast<std::size_t>(c)]);
        // Total_disp bounds how many rows a tick takes. The flag is what FlagLoweredDoesNothing
        // lowers.
        table.Total_disp = static_cast<int>(rows.size());
        table.TimerSuperv_Enabled = flag;
    }

    // One tick that must not block: an unreachable host costs the 200 ms connect time-out at most.
    SupervTick timedTick() {
        const auto start = SteadyClock::now();
        const SupervTick t = link.TimerSupervTimer(table);
        // The 400 ms bound is twice the connect time-out, leaving room for scheduling.
        EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(400));
        return t;
    }

    Listener listener;
    PointTable table;
    // Members are destroyed in reverse order, so the link goes before the table and the listener.
    SupervLink link;
};

} // namespace

TEST_F(SupervLinkTest, FlagLoweredDoesNothing) {
    setRows({test::workedRow()}, false);
    const SupervTick t = link.TimerSupervTimer(table);
    EXPECT_FALSE(t.ran);
    EXPECT_FALSE(t.sent);
    EXPECT_FALSE(t.indicatorChanged);
    // With the flag lowered, the tick does not even try to connect.
    EXPECT_FALSE(link.IdTCPClientSupervRem.connected());
}

TEST_F(SupervLinkTest, NoRowsConnectsButSendsNothing) {
    setRows({});
    const SupervTick empty = link.TimerSupervTimer(table);
    EXPECT_TRUE(empty.ran);
    EXPECT_FALSE(empty.sent);
    EXPECT_FALSE(empty.indicatorChanged);
    EXPECT_EQ(SupervIndicator::RoyalBlue, empty.indicator);
    // With no rows, the tick still connects but leaves the indicator at RoyalBlue.
    EXPECT_TRUE(link.IdTCPClientSupervRem.connected());

    // The first thing the supervisory program receives is the frame of the next tick with rows.
    setRows({test::workedRow()});
    EXPECT_TRUE(link.TimerSupervTimer(table).sent);
    ASSERT_TRUE(eventually([&] { return listener.frames() == 1; }));
    const auto events = listener.events();
    // Exactly one event means the empty tick wrote no bytes at all, not even a bare frame.
    ASSERT_EQ(1u, events.size());
    EXPECT_TRUE(events[0].frame.crcOk());
}

TEST_F(SupervLinkTest, SendsTheTableAndTogglesTheIndicator) {
    struct Case {
        const char* name;
        std::vector<SupervRow> rows;
    };
    const Case cases[] = {
        {"one module", std::vector<SupervRow>(3, test::workedRow())},
        {"frame over 10000 bytes", test::manyRows(115, 40)},
    };
    // Both cases share one link and listener, so frames accumulate: 2 after the first case and 4
    // after the second. Only the two newest are checked each time.
    std::size_t expectedFrames = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setRows(c.rows);
        // Each sending tick flips the indicator. It starts at RoyalBlue, so the first tick gives
        // White and the second gives RoyalBlue again, ready for the next case.
        for (const auto colour : {SupervIndicator::White, SupervIndicator::RoyalBlue}) {
            const SupervTick t = link.TimerSupervTimer(table);
            EXPECT_TRUE(t.ran);
            EXPECT_TRUE(t.sent);
            EXPECT_TRUE(t.indicatorChanged);
            EXPECT_EQ(colour, t.indicator);
        }
        expectedFrames += 2;
        ASSERT_TRUE(eventually([&] { return listener.frames() == expectedFrames; }));
        const auto events = listener.events();
        ASSERT_EQ(expectedFrames, events.size()); // nothing malformed, nothing skipped
        for (std::size_t i = expectedFrames - 2; i < expectedFrames; ++i) {
            const auto& f = events[i].frame;
            EXPECT_TRUE(f.crcOk());
            ASSERT_EQ(c.rows.size(), f.rows.size());
            for (std::size_t r = 0; r < c.rows.size(); ++r)
                for (std::size_t col = 0; col < 13; ++col)
                    EXPECT_EQ(toSupervLatin1(c.rows[r][col]), f.rows[r][col]);
        }
    }
}

TEST_F(SupervLinkTest, RefusedHostShowsNothing) {
    // freePort gives a port nothing listens on, so each connect is refused at once.
    link.IdTCPClientSupervRem.setPort(test::freePort());
    setRows({test::workedRow()});
    // Three ticks in a row show that repeated refusals stay within the time bound and never change
    // the indicator.
    for (int i = 0; i < 3; ++i) {
        const SupervTick t = timedTick();
        EXPECT_TRUE(t.ran);
        EXPECT_FALSE(t.sent);
        EXPECT_FALSE(t.indicatorChanged);
        EXPECT_EQ(SupervIndicator::RoyalBlue, t.indicator);
    }
}

TEST_F(SupervLinkTest, LostConnectionTurnsTheDotOffAndReconnects) {
    setRows({test::workedRow()});
    ASSERT_EQ(SupervIndicator::White, link.TimerSupervTimer(table).indicator);

    listener.stop();
    // The test waits until the client has seen the close. Otherwise the next tick could still try
    // to write on the old connection.
    ASSERT_TRUE(eventually([&] { return !link.IdTCPClientSupervRem.connected(); }));
    const SupervTick lost = timedTick();
    EXPECT_FALSE(lost.sent);
    // Losing the connection changes the indicator to RoyalBlue even though nothing was sent.
    EXPECT_TRUE(lost.indicatorChanged);
    EXPECT_EQ(SupervIndicator::RoyalBlue, lost.indicator);

    // The supervisory program comes back (here on another port).
    Listener again;
    link.IdTCPClientSupervRem.setPort(again.port());
    // The very next tick after the port change reconnects and sends.
    const SupervTick back = link.TimerSupervTimer(table);
    EXPECT_TRUE(back.sent);
    EXPECT_EQ(SupervIndicator::White, back.indicator);
    ASSERT_TRUE(eventually([&] { return again.frames() == 1; }));
}

#ifndef _WIN32
// A listener whose accept queue is full drops new SYNs, so connecting hangs until the time-out.
TEST_F(SupervLinkTest, SilentHostCostsOnlyTheConnectTimeOut) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(0, ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // A backlog of 0 and four pending non-blocking connects fill the accept queue. getsockname
    // then gives the port the system bound, since the address was zeroed.
    ASSERT_EQ(0, ::listen(server, 0));
    ASSERT_EQ(0, ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &n));
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(f, F_SETFL, O_NONBLOCK);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }

    link.IdTCPClientSupervRem.setPort(ntohs(a.sin_port));
    setRows({test::workedRow()});
    const auto start = SteadyClock::now();
    const SupervTick t = timedTick();
    // At least 150 ms shows the tick really waited on the connect, and timedTick caps it at 400
    // ms.
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(150));
    EXPECT_FALSE(t.sent);
    EXPECT_EQ(SupervIndicator::RoyalBlue, t.indicator);
    EXPECT_FALSE(link.IdTCPClientSupervRem.connected());

    for (const int f : fillers)
        ::close(f);
    ::close(server);
}
#endif

// A host name whose name server never answers: each tick gives up within its connect time-out
// and the window goes on; once the name server answers, the frames flow.
TEST_F(SupervLinkTest, HostNameThatIsNeverLookedUpCostsATickAtMostItsTimeOut) {
    std::mutex m;
    std::condition_variable cv;
    bool answers = false;
    // The lookup blocks until answers turns true, so a tick can only return in time by giving up
    // on it.
    link.IdTCPClientSupervRem.setNameLookup(
        std::make_unique<net::HostLookup>([&](const std::string&) -> std::optional<std::string> {
            std::unique_lock l(m);
            cv.wait(l, [&] { return answers; });
            // The lookup answers with the listener's own address, so the fixture's port applies.
            return "127.0.0.1";
        }));
    link.IdTCPClientSupervRem.setHost("supervisorio.example");
    setRows({test::workedRow()});
    for (int i = 0; i < 3; ++i) {
        const auto start = SteadyClock::now();
        const SupervTick t = link.TimerSupervTimer(table);
        // 300 ms allows for the connect time-out plus scheduling, though the lookup has not
        // returned.
        EXPECT_LE(SteadyClock::now() - start, std::chrono::milliseconds(300));
        EXPECT_FALSE(t.sent);
        EXPECT_EQ(SupervIndicator::RoyalBlue, t.indicator);
    }
    {
        std::lock_guard l(m);
        // answers is set under the mutex and the waiting lookups are notified after. A lookup
        // checking the predicate therefore either sees true or is already waiting when the notice
        // comes.
        answers = true;
    }
    cv.notify_all();
    // The first tick after the name server answers must already send.
    EXPECT_TRUE(link.TimerSupervTimer(table).sent);
    ASSERT_TRUE(eventually([&] { return listener.frames() == 1; }));
}
