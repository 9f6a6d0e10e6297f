/*
 * Exercises ModuleHealth, the tally the link engine reports to, against a FakeClock so every
 * time-based figure comes out to a known value. Parameterised cases replay scripted steps (frames,
 * silences, refusals, connections and sent frames) and compare the figures read at a chosen
 * moment. The midnight cases check how availability and the daily hand-out split at the day
 * boundary. Other tests pin the refusal and silence rings, the fixed number of module slots,
 * reconnect counting, and how refusals without a module are attributed by address. The LinkCounts
 * fixture points a real link engine over in-memory connections at the health, so the engine's own
 * calls get counted.
 */
#include "health/ModuleHealth.h"
#include "link/LinkFixture.h"
#include "link/LinkSession.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvara {
namespace {

using test::FakeClock;

// Builds a UTC moment on a fixed date. The day defaults to the 9th, so passing 10 gives the next
// calendar day, which the midnight cases use to cross the boundary.
QDateTime utc(int h, int m, int s = 0, int day = 9) {
    return QDateTime(QDate(2026, 3, day), QTime(h, m, s), Qt::UTC);
}

// One step of a module's life, seconds after the start; the module is 101 unless told.
struct Step {
    // Kind picks which ModuleHealth call the step makes. Idle and Command both call frameSent,
    // with false and true respectively.
    enum Kind { Frames, Silence, Refuse, Open, Close, Idle, Command } kind;
    double at;     // seconds after the start
    // For example, count 120 with every 1 at 0 fires at 0, 1, ..., 119 s.
    int count = 1; // Frames: how many, one per `every` seconds from `at`
    double every = 1;
    int module = 101;
};

struct CounterCase {
    const char* name;
    std::vector<Step> steps;
    // The moment figuresOf(101) is read, after all steps have run.
    double readAt; // seconds after the start
    // Expected figures of module 101.
    int connections;
    qint64 frames;
    // Rate over the last minute. Frames at 0..9 s and 39..59 s read at 60 s give 31 frames over 60
    // s, 31/60.
    double perSecond;
    // Milliseconds since the last frame. Frames once a second up to 119 s read at 120.5 s give
    // 1500.
    qint64 ageMs;
    // secondsHeard is the watched time less the silent time, in whole seconds. Read at 60 s with a
    // 30 s silence, it is 30.
    qint64 answers, commands, refused, silentPeriods, reconnects, secondsHeard;
    // Percentage of watched time heard since the first event: 30 s heard of 60 gives 50.
    double availability;
    // The cases expect Late once the last frame is older than three usual intervals (3100 ms after
    // 1 s frames), Silent while a marked silence runs, and NoConnection with no open connection.
    HealthState state;
};

class Counters : public ::testing::TestWithParam<CounterCase> {};

TEST_P(Counters, FollowWhatTheLinkAndTheSupervisionSay) {
    const CounterCase& c = GetParam();
    const QDateTime start = utc(10, 0);
    FakeClock clock(start);
    ModuleHealth health(clock);
    // Moves the fake clock to s seconds after start, truncated to whole milliseconds, so
    // fractional steps such as 0.1 s land on exact instants.
    auto at = [&](double s) {
        clock.set(start.addMSecs(static_cast<qint64>(s * 1000)));
    };
    // Steps replay in list order, and each repetition sets the clock before its call, so a later
    // step may rewind time. The refusal case sends Idle frames at 0..2 s after frames at 0..4 s.
    for (const Step& s : c.steps) {
        for (int k = 0; k < s.count; ++k) {
            at(s.at + k * s.every);
            switch (s.kind) {
            case Step::Frames:
                health.frameReceived(s.module);
                break;
            case Step::Silence:
                health.silenceMarked(s.module);
                break;
            case Step::Refuse:
                health.frameRefused(s.module, Refusal::BadDigits, QStringLiteral("'12a4'"));
                break;
            case Step::Open:
                health.connectionOpened(s.module);
                break;
            case Step::Close:
                health.connectionClosed(s.module);
                break;
            case Step::Idle:
                health.frameSent(s.module, false);
                break;
            case Step::Command:
                health.frameSent(s.module, true);
                break;
            }
        }
    }
    // Age and rate are measured at readAt, not at the last step.
    at(c.readAt);
    const auto f = health.figuresOf(101);
    ASSERT_TRUE(f);
    // The module number is expected zero-padded to seven characters as its serial.
    EXPECT_EQ(f->serial, "0000101");
    EXPECT_EQ(f->connections, c.connections);
    EXPECT_EQ(f->frames, c.frames);
    EXPECT_NEAR(f->framesPerSecond, c.perSecond, 0.01);
    EXPECT_EQ(f->ageMs, c.ageMs);
    EXPECT_EQ(f->answers, c.answers);
    EXPECT_EQ(f->commands, c.commands);
    EXPECT_EQ(f->refused, c.refused);
    EXPECT_EQ(f->silentPeriods, c.silentPeriods);
    EXPECT_EQ(f->reconnects, c.reconnects);
    EXPECT_EQ(f->secondsHeard, c.secondsHeard);
    EXPECT_NEAR(f->availabilityStart, c.availability, 0.01);
    // The state text is streamed so a failure names the state rather than its number.
    EXPECT_EQ(f->state, c.state) << stateText(f->state).toStdString();
}

using S = Step;
// Fields follow CounterCase's order. In two_silences, frames at 0, 10 and 20 s with silences
// marked at 6 and 16 s leave 0–10 and 10–20 silent. That gives 20 s heard of 40 (50%) and 3 frames
// over 40 s (0.075). connections_and_reconnects expects Normal despite 4000 ms of age: its single
// frame gives no interval to be late against.
INSTANTIATE_TEST_SUITE_P(
    Health, Counters,
    ::testing::Values(
        CounterCase{"steady_once_a_second",
                    {{S::Open, 0}, {S::Frames, 0, 120, 1}, {S::Idle, 0, 120, 1}},
                    120.5,
                    1,
                    120,
                    1.0,
                    1500,
                    120,
                    0,
                    0,
                    0,
                    0,
                    120,
                    100.0,
                    HealthState::Normal},
        // Only whole seconds within the last minute count, and only the ones the module was heard.
        CounterCase{"rate_over_the_seconds_heard",
                    {{S::Open, 0}, {S::Frames, 0, 20, 0.5}},
                    10.2,
                    1,
                    20,
                    2.0,
                    700,
                    0,
                    0,
                    0,
                    0,
                    0,
                    10,
                    100.0,
                    HealthState::Normal},
        CounterCase{"rate_forgets_after_a_minute",
                    {{S::Open, 0}, {S::Frames, 0, 10, 0.1}, {S::Frames, 100, 1}},
                    101.5,
                    1,
                    11,
                    1.0 / 60,
                    1500,
                    0,
                    0,
                    0,
                    0,
                    0,
                    101,
                    100.0,
                    HealthState::Normal},
        // Three usual intervals without a frame: late, before any silence is marked.
        CounterCase{"late_after_three_intervals",
                    {{S::Open, 0}, {S::Frames, 0, 10, 1}},
                    12.1,
                    1,
                    10,
                    10.0 / 12,
                    3100,
                    0,
                    0,
                    0,
                    0,
                    0,
                    12,
                    100.0,
                    HealthState::Late},
        CounterCase{"not_late_within_three_intervals",
                    {{S::Open, 0}, {S::Frames, 0, 10, 1}},
                    11.9,
                    1,
                    10,
                    10.0 / 11,
                    2900,
                    0,
                    0,
                    0,
                    0,
                    0,
                    11,
                    100.0,
                    HealthState::Normal},
        // The silence runs from the last frame (9 s) to the next one (39 s): 30 s of 60.
        CounterCase{"silence_from_last_frame_to_next",
                    {{S::Open, 0}, {S::Frames, 0, 10, 1}, {S::Silence, 15}, {S::Frames, 39, 21, 1}},
                    60,
                    1,
                    31,
                    31.0 / 60,
                    1000,
                    0,
                    0,
                    0,
                    1,
                    0,
                    30,
                    50.0,
                    HealthState::Normal},
        CounterCase{"silence_still_running",
                    {{S::Open, 0}, {S::Frames, 0, 10, 1}, {S::Silence, 15}, {S::Silence, 20}},
                    29,
                    1,
                    10,
                    10.0 / 29,
                    20000,
                    0,
                    0,
                    0,
                    1,
                    0,
                    9,
                    9.0 / 29 * 100,
                    HealthState::Silent},
        CounterCase{"two_silences",
                    {{S::Open, 0},
                     {S::Frames, 0, 1},
                     {S::Silence, 6},
                     {S::Frames, 10, 1},
                     {S::Silence, 16},
                     {S::Frames, 20, 1}},
                    40,
                    1,
                    3,
                    0.075,
                    20000,
                    0,
                    0,
                    0,
                    2,
                    0,
                    20,
                    50.0,
                    HealthState::Normal},
        CounterCase{"refusals_commands_and_answers",
                    {{S::Open, 0},
                     {S::Frames, 0, 5, 1},
                     {S::Refuse, 5, 5, 1},
                     {S::Idle, 0, 3, 1},
                     {S::Command, 1, 2, 1}},
                    10,
                    1,
                    5,
                    0.5,
                    6000,
                    3,
                    2,
                    5,
                    0,
                    0,
                    10,
                    100.0,
                    HealthState::Late},
        // A second connection, then both closed and one opened again: one reconnect.
        CounterCase{"connections_and_reconnects",
                    {{S::Open, 0},
                     {S::Open, 0},
                     {S::Frames, 0, 1},
                     {S::Close, 1},
                     {S::Close, 2},
                     {S::Open, 3}},
                    4,
                    1,
                    1,
                    0.25,
                    4000,
                    0,
                    0,
                    0,
                    0,
                    1, // the second open was a parallel connection, not a reconnection
                    4,
                    100.0,
                    HealthState::Normal},
        CounterCase{"no_connection",
                    {{S::Open, 0}, {S::Frames, 0, 1}, {S::Close, 1}},
                    2,
                    0,
                    1,
                    0.5,
                    2000,
                    0,
                    0,
                    0,
                    0,
                    0,
                    2,
                    100.0,
                    HealthState::NoConnection},
        // Another module's doings leave this one's figures alone.
        CounterCase{"other_module_apart",
                    {{S::Open, 0},
                     {S::Frames, 0, 1},
                     {S::Frames, 0, 5, 1, 202},
                     {S::Silence, 1, 1, 1, 202},
                     {S::Refuse, 2, 1, 1, 202}},
                    1,
                    1,
                    1,
                    1.0,
                    1000,
                    0,
                    0,
                    0,
                    0,
                    0,
                    1,
                    100.0,
                    HealthState::Normal}),
    [](const auto& info) { return std::string(info.param.name); });

// Availability since midnight and the daily hand-out, across midnight.
struct DayCase {
    const char* name;
    QDateTime firstFrame;
    QDateTime silentFrom; // last frame before the silence; invalid: none
    QDateTime silentTo;   // invalid: still silent
    QDateTime readAt;
    // Percentage heard since the midnight before readAt; sinceStart counts from firstFrame
    // instead.
    double today; // %
    // Silent from 23:30 and read at 00:15, module 7 was heard 1800 s of 4500 s watched, which is
    // 40.
    double sinceStart;
    // Seconds watched and heard handed out for the first day, then for the second.
    qint64 watched1, heard1, watched2, heard2;
};

class Midnight : public ::testing::TestWithParam<DayCase> {};

// Module 7 is opened and heard at firstFrame, so watching starts there.
TEST_P(Midnight, SplitsAvailabilityAndDaysAtMidnight) {
    const DayCase& c = GetParam();
    FakeClock clock(c.firstFrame);
    ModuleHealth health(clock);
    health.connectionOpened(7);
    health.frameReceived(7);
    std::vector<DailyTally> out;
    auto hand = [&] {
        for (const DailyTally& d : health.takeDaily())
            out.push_back(d);
    };
    // The frame at silentFrom is the last one before the silence. Marking the silence 6 s later
    // makes it run from that frame, as in the Counters cases.
    if (c.silentFrom.isValid()) {
        clock.set(c.silentFrom);
        health.frameReceived(7);
        // Taking a hand-out mid-way means one day may arrive in several tallies, which the loop
        // below sums.
        hand();
        clock.set(c.silentFrom.addSecs(6));
        health.silenceMarked(7);
    }
    // The frame at silentTo ends the silence. With no silentTo, the silence is still running at
    // readAt.
    if (c.silentTo.isValid()) {
        clock.set(c.silentTo);
        health.frameReceived(7);
    }
    clock.set(c.readAt);
    hand();
    const auto f = health.figuresOf(7);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->availabilityToday, c.today, 0.01);
    EXPECT_NEAR(f->availabilityStart, c.sinceStart, 0.01);
    // Index 0 sums the first day's tallies and index 1 the next day's.
    qint64 w[2] = {}, h[2] = {};
    for (const DailyTally& d : out) {
        // Every tally must belong to the first day or the one after it.
        ASSERT_TRUE(d.day == c.firstFrame.date() || d.day == c.firstFrame.date().addDays(1));
        const int i = d.day == c.firstFrame.date() ? 0 : 1;
        w[i] += d.secondsWatched;
        h[i] += d.secondsHeard;
    }
    EXPECT_EQ(w[0], c.watched1);
    EXPECT_EQ(h[0], c.heard1);
    EXPECT_EQ(w[1], c.watched2);
    EXPECT_EQ(h[1], c.heard2);
}

// Take silence_across_midnight, silent 23:30 to 00:30 and read at 01:00. Day 9 watches 23:00–24:00
// (3600 s) and hears 1800; day 10 watches 00:00–01:00 (3600 s) and hears 1800. In
// silence_before_midnight_only, silentFrom equals firstFrame, so 22:00–23:00 is silent. That gives
// 10800 s heard of 14400 since the start, which is 75.
INSTANTIATE_TEST_SUITE_P(
    Health, Midnight,
    ::testing::Values(DayCase{"heard_across_midnight",
                              utc(23, 0),
                              {},
                              {},
                              utc(1, 0, 0, 10),
                              100,
                              100,
                              3600,
                              3600,
                              3600,
                              3600},
                      // Silent from 23:30 to 00:30: half of each side of midnight.
                      DayCase{"silence_across_midnight", utc(23, 0), utc(23, 30), utc(0, 30, 0, 10),
                              utc(1, 0, 0, 10), 50, 50, 3600, 1800, 3600, 1800},
                      DayCase{"silence_still_running_past_midnight",
                              utc(23, 0),
                              utc(23, 30),
                              {},
                              utc(0, 15, 0, 10),
                              0,
                              40,
                              3600,
                              1800,
                              900,
                              0},
                      DayCase{"silence_before_midnight_only", utc(22, 0), utc(22, 0), utc(23, 0),
                              utc(2, 0, 0, 10), 100, 75, 7200, 3600, 7200, 7200},
                      DayCase{"same_day", utc(8, 0), utc(9, 0), utc(9, 30), utc(10, 0), 75, 75,
                              7200, 5400, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// All five frames arrive at 23:59:50, so the first take holds one tally. A second take with
// nothing new returns nothing.
TEST(HealthDaily, HandsOutEachFrameOnceAndClosesTheDay) {
    FakeClock clock(utc(23, 59, 50));
    ModuleHealth health(clock);
    for (int k = 0; k < 5; ++k)
        health.frameReceived(3);
    auto first = health.takeDaily();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].frames, 5);
    EXPECT_TRUE(health.takeDaily().empty()) << "nothing new, nothing handed out";
    // The clock is still at 23:59:50, so this refusal belongs to the 9th.
    health.frameRefused(3, Refusal::BadSerial, QStringLiteral("x"));
    // Crossing midnight makes the next take close the 9th: it is watched 10 s up to midnight, and
    // the 10th 5 s.
    clock.set(utc(0, 0, 5, 10));
    health.frameReceived(3);
    const auto next = health.takeDaily();
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].day, QDate(2026, 3, 9));
    EXPECT_EQ(next[0].refused, 1);
    // The frames handed out in the first take are not handed out again.
    EXPECT_EQ(next[0].frames, 0);
    EXPECT_EQ(next[0].secondsWatched, 10);
    EXPECT_EQ(next[1].day, QDate(2026, 3, 10));
    EXPECT_EQ(next[1].frames, 1);
    EXPECT_EQ(next[1].secondsWatched, 5);
}

// Each round spans 10 s: a frame, a silence marked 6 s later and a refusal whose reason is k. Only
// 20 of the 25 rounds are kept, newest first, so the refusals run from "24" down to "5".
TEST(HealthRings, KeepTheLastTwentySilencesAndRefusalsNewestFirst) {
    FakeClock clock(utc(10, 0));
    ModuleHealth health(clock);
    for (int k = 0; k < 25; ++k) {
        clock.set(utc(10, 0).addSecs(10 * k));
        health.frameReceived(5);
        clock.set(utc(10, 0).addSecs(10 * k + 6));
        health.silenceMarked(5);
        health.frameRefused(5, Refusal::WrongLength, QString::number(k));
    }
    const ModuleDetail d = health.detail(5);
    ASSERT_EQ(d.silences.size(), 20u);
    ASSERT_EQ(d.refusals.size(), 20u);
    EXPECT_EQ(d.refusals.front().reason, "24");
    EXPECT_EQ(d.refusals.back().reason, "5");
    EXPECT_EQ(d.silences.front().lengthMs, -1) << "the last one still runs";
    // The previous silence ran from the frame at 230 s to the frame at 240 s, which is 10000 ms.
    EXPECT_EQ(d.silences[1].lengthMs, 10000);
    EXPECT_EQ(health.figuresOf(5)->lastReason, "24");
    // The counter keeps all 25 silences, though the ring holds 20.
    EXPECT_EQ(health.figuresOf(5)->silentPeriods, 25);
}

TEST(HealthSlots, ModulesBeyondTheSlotsAreNotCountedAndNothingBreaks) {
    FakeClock clock(utc(10, 0));
    ModuleHealth health(clock);
    // Five more modules are heard than there are slots, and figures() is expected to list only
    // kHealthModules of them.
    for (int m = 1; m <= kHealthModules + 5; ++m)
        health.frameReceived(m);
    EXPECT_EQ(health.figures().size(), static_cast<std::size_t>(kHealthModules));
    health.frameRefused(std::nullopt, Refusal::BadSerial, QStringLiteral("?"));
    // A refusal for a module past the slots is counted as unattributed, just like one with no
    // module.
    health.frameRefused(kHealthModules + 3, Refusal::BadSerial, QStringLiteral("?"));
    EXPECT_EQ(health.unattributedRefusals(), 2);
}

// The link's own calls, through its engine over in-memory connections.
class LinkCounts : public test::LinkFixture {
protected:
    // Built from the fixture's clock. The constructor then points the engine's tally here, so the
    // engine's calls are counted.
    ModuleHealth health{clock};
    LinkCounts() { engine.context().tally = &health; }
    // Sends and returns whether the frame was refused.
    bool refused(test::MemoryConnection& c, const std::string& frame) {
        // arrive reports a refusal by throwing LinkError. Any other exception passes through and
        // fails the test.
        try {
            arrive(c, frame);
        } catch (const LinkError&) {
            return true;
        }
        return false;
    }
};

TEST_F(LinkCounts, CountFramesAnswersConnectionsAndEveryKindOfRefusal) {
    auto a = connect("10.0.0.5");
    addModule(*a, "014", "00101");
    // The serial number as the table shows it: five characters and the model's two digits.
    auto f = health.figuresOf(10114);
    ASSERT_TRUE(f);
    // addModule is expected to deliver two frames for the module.
    EXPECT_EQ(f->frames, 2);
    EXPECT_EQ(f->connections, 1);
    // The registering frame goes unanswered; the next one gets the idle frame.
    EXPECT_EQ(f->answers, 1);
    EXPECT_EQ(f->commands, 0);

    struct Bad {
        const char* name;
        std::string frame;
        Refusal kind;
        int module;
    };
    // A payload with a letter among its digits, for the BadDigits case.
    const std::string analogBad = "00000"
                                  "12a4"
                                  "000000000000";
    std::string shortVica = test::statusFrame("040", "00202", 0, 0, "00000" + std::string(16, '0'));
    // module is where each refusal should land: 20240 is serial "00202" with model "40". The
    // unknown-model frame has its model digits replaced at offset 8 and is expected as 30349.
    const Bad cases[] = {
        {"bad_digits", test::statusFrame("040", "00202", 0, 0, analogBad), Refusal::BadDigits,
         20240},
        // Serial with a letter: put down to the module the connection spoke for.
        {"bad_serial", test::statusFrame("040", "0a202", 0, 0, "00000" + std::string(16, '0')),
         Refusal::BadSerial, 20240},
        {"unknown_model", test::statusFrame("040", "00303").replace(8, 3, "049"),
         Refusal::UnknownModel, 30349},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.name);
        auto c = connect("10.0.0.9");
        // A good frame first makes the connection speak for 20240, so a later refusal on it is put
        // down to that module. The unknown-model case skips this.
        if (b.kind != Refusal::UnknownModel)
            arrive(*c, test::statusFrame("040", "00202", 0, 0, "00000" + std::string(16, '0')));
        // 30349 may have no figures yet, so its count starts from zero.
        const qint64 before = health.figuresOf(b.module) ? health.figuresOf(b.module)->refused : 0;
        EXPECT_TRUE(refused(*c, b.frame));
        const auto m = health.figuresOf(b.module);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->refused, before + 1);
        ASSERT_FALSE(health.detail(b.module).refusals.empty());
        EXPECT_EQ(health.detail(b.module).refusals.front().kind, b.kind);
        EXPECT_FALSE(m->lastReason.isEmpty());
        // Closing each connection lets the next case for 20240 open with none open, which gives
        // connections 0 and reconnects 1 below.
        engine.IdTCPServer1Disconnect(*c);
        connections.remove(c.get());
    }
    EXPECT_EQ(health.figuresOf(20240)->connections, 0) << "each refused connection was closed";
    EXPECT_EQ(health.figuresOf(20240)->reconnects, 1);
    // A frame cut before its serial, on a connection that never spoke: nobody's.
    auto fresh = connect("10.0.0.10");
    // A connection from an address where no module was heard puts its refusal in the unattributed
    // count.
    EXPECT_TRUE(refused(*fresh, "<VOLKSTA014>"));
    EXPECT_EQ(health.unattributedRefusals(), 1);
}

TEST_F(LinkCounts, CountTheFramesOfAModuleThatDoesNotFitAsTableFullRefusals) {
    auto a = connect();
    {
        // Under the table lock, every scan row is filled and Total_disp is set, leaving no row for
        // a new module.
        auto l = table.lock();
        for (int r = 0; r < kScanRows; ++r)
            table.setCell(col::Numero, r, QStringLiteral("99999"));
        table.Total_disp = kScanRows;
    }
    for (int k = 0; k < 3; ++k)
        arrive(*a, test::statusFrame("014", "00404"));
    const auto f = health.figuresOf(40414);
    ASSERT_TRUE(f);
    // Each of the three frames counts as one refusal for 40414.
    EXPECT_EQ(f->refused, 3);
    EXPECT_EQ(health.detail(40414).refusals.front().kind, Refusal::TableFull);
    EXPECT_EQ(f->lastReason, "Tabela cheia: o módulo não cabe na grade");
}

// Each case starts a fresh ModuleHealth. A reconnection counts only when a connection opens while
// none is open, so reopening one of three parallel connections counts nothing.
TEST(HealthConnections, OnlyANewConnectionAfterTheLastClosedIsAReconnection) {
    const struct {
        const char* what;
        std::vector<std::pair<char, int>> steps; // 'o'pen or 'c'lose, repeated
        int connections;
        qint64 reconnects;
    } cases[] = {
        {"three parallel connections", {{'o', 3}}, 3, 0},
        {"one of three closes and comes back", {{'o', 3}, {'c', 1}, {'o', 1}}, 3, 0},
        {"all close, one comes back", {{'o', 3}, {'c', 3}, {'o', 1}}, 1, 1},
        {"five times closed and opened",
         {{'o', 1},
          {'c', 1},
          {'o', 1},
          {'c', 1},
          {'o', 1},
          {'c', 1},
          {'o', 1},
          {'c', 1},
          {'o', 1},
          {'c', 1},
          {'o', 1}},
         1,
         5},
    };
    for (const auto& c : cases) {
        FakeClock clock(utc(10, 0));
        ModuleHealth health(clock);
        for (const auto& [kind, n] : c.steps)
            for (int k = 0; k < n; ++k)
                kind == 'o' ? health.connectionOpened(101, "10.0.0.5")
                            : health.connectionClosed(101);
        const auto f = health.figuresOf(101);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->connections, c.connections) << c.what;
        EXPECT_EQ(f->reconnects, c.reconnects) << c.what;
        // The address given to connectionOpened is kept in the module's figures.
        EXPECT_EQ(f->address, "10.0.0.5") << c.what;
    }
}

TEST(HealthRefusals, ANamelessRefusalCountsForTheModuleLastKnownAtItsAddress) {
    FakeClock clock(utc(10, 0));
    ModuleHealth health(clock);
    health.connectionOpened(101, "10.0.0.5");
    health.frameReceived(101);
    clock.set(utc(10, 1));
    health.connectionOpened(202, "10.0.0.5"); // heard there later
    health.frameReceived(202);
    health.connectionOpened(303, "10.0.0.6");
    health.frameReceived(303);
    EXPECT_EQ(health.frameRefused(std::nullopt, Refusal::BadSerial, "a", "10.0.0.5"), 202);
    EXPECT_EQ(health.frameRefused(std::nullopt, Refusal::WrongLength, "b", "10.0.0.6"), 303);
    // An address where nothing was heard yields no module; its refusals gather in one unidentified
    // row per address.
    EXPECT_EQ(health.frameRefused(std::nullopt, Refusal::UnknownModel, "c", "10.0.0.9"),
              std::nullopt);
    EXPECT_EQ(health.frameRefused(std::nullopt, Refusal::WrongLength, "d", "10.0.0.9"),
              std::nullopt);
    // An empty address also yields no module and makes no row, since only one unidentified row
    // exists below.
    EXPECT_EQ(health.frameRefused(std::nullopt, Refusal::WrongLength, "e", ""), std::nullopt);
    EXPECT_EQ(health.figuresOf(202)->refused, 1);
    EXPECT_EQ(health.figuresOf(101)->refused, 0);
    EXPECT_EQ(health.figuresOf(303)->lastReason, "b");
    const auto unknown = health.unidentified();
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(moduleText(unknown[0]), "não identificado (10.0.0.9)");
    EXPECT_EQ(unknown[0].refused, 2);
    EXPECT_EQ(unknown[0].lastReason, "d");
    ASSERT_EQ(health.detail(unknown[0].module).refusals.size(), 2u);
    EXPECT_EQ(health.detail(unknown[0].module).refusals.front().kind, Refusal::WrongLength);
    // c, d and e count as unattributed; the two attributed by address do not.
    EXPECT_EQ(health.unattributedRefusals(), 3);
}

// What an operator saw: a module whose refused frames each closed its connection, and which
// came back on a new one for every frame.
TEST_F(LinkCounts, EveryRefusalOnANewConnectionCountsForTheModuleAtThatAddress) {
    {
        auto first = connect("10.0.0.5");
        addModule(*first, "014", "00101");
        engine.IdTCPServer1Disconnect(*first);
        connections.remove(first.get());
    }
    const struct {
        const char* name;
        std::string frame;
        Refusal kind;
        const char* reason;
    } cases[] = {
        {"bad serial", test::statusFrame("014", "0a101"), Refusal::BadSerial,
         "Número de série com caracteres que não são dígitos: \"0a10114\""},
        {"bad serial", test::statusFrame("014", "00#01"), Refusal::BadSerial,
         "Número de série com caracteres que não são dígitos: \"00#0114\""},
        {"bad serial", test::statusFrame("014", " 0101"), Refusal::BadSerial,
         "Número de série com caracteres que não são dígitos: \" 010114\""},
        {"short", "<VOLKSTA014>", Refusal::WrongLength, "Quadro curto: termina antes da posição"},
        {"short", "<VOLK>", Refusal::WrongLength, "Quadro curto: termina antes da posição"},
        {"unknown model", test::statusFrame("014", "00101").replace(9, 1, "9"),
         Refusal::UnknownModel, "Modelo desconhecido: dígito de modelo \"9\""},
        {"unknown model", test::statusFrame("014", "00101").replace(9, 1, "X"),
         Refusal::UnknownModel, "Modelo desconhecido: dígito de modelo \"X\""},
    };
    // Every case arrives on a new connection from the same address, so even frames with no
    // readable serial are put down to 10114.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = connect("10.0.0.5");
        EXPECT_TRUE(refused(*conn, c.frame));
        const auto d = health.detail(10114);
        ASSERT_FALSE(d.refusals.empty());
        EXPECT_EQ(d.refusals.front().kind, c.kind);
        // Only the start of the reason is fixed; the text may go on after it.
        EXPECT_TRUE(d.refusals.front().reason.startsWith(QString::fromUtf8(c.reason)))
            << d.refusals.front().reason.toStdString();
        engine.IdTCPServer1Disconnect(*conn);
        connections.remove(conn.get());
    }
    const auto f = health.figuresOf(10114);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->refused, 7);
    // Seven cases, each opening after all others were closed, give seven reconnects.
    EXPECT_EQ(f->reconnects, 7) << "each refused frame came on a connection of its own";
    EXPECT_EQ(f->connections, 0);
    EXPECT_EQ(health.unattributedRefusals(), 0);
    // From an address no module spoke from: its own row.
    auto stranger = connect("10.0.0.66");
    // A refused frame from an unknown address creates an unidentified row under that address.
    EXPECT_TRUE(refused(*stranger, "<VOLK>"));
    ASSERT_EQ(health.unidentified().size(), 1u);
    EXPECT_EQ(health.unidentified()[0].address, "10.0.0.66");
}

} // namespace
} // namespace telvara
