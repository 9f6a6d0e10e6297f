/*
 * Checks the rules that decide which reads become history and the HistoryRecorder that applies
 * them to table rows. keepAnalog and keepDigital judge a read against the channel's last stored
 * value, deadbandFor sizes the analog threshold from a span, and the recorder keeps a last value
 * for each row's serial and io, buffers kept samples up to a capacity, drops the oldest when full
 * and collects when each module was heard. Recorder reads and takes run under the table lock.
 */
#include "history/RecordingRules.h"
#include "history/HistoryRecorder.h"
#include "support/TableFixture.h"

#include <gtest/gtest.h>

namespace telvara {
namespace {

// One keepAnalog case: the last stored value (none for a new channel), the new read and its time,
// and the expected verdict.
struct AnalogCase {
    const char* what;
    std::optional<StoredValue> last;
    double value;
    qint64 ms;
    bool kept;
};

TEST(RecordingRules, AnalogIsKeptOnAMoveBeyondTheDeadbandOrOncePerKeepAlive) {
    // Deadband 0.5 (0.5 % of a 100-unit span), keep-alive 60 s, last stored 50.0 at t = 100 s.
    const StoredValue last{50.0, 100'000};
    // A move must exceed the deadband strictly: 50.5 is not kept, while 50.51 and 49.4 are. A
    // steady value is kept again once 60,000 ms have passed since the last stored time (160,000
    // yes, 159,999 no), and any time earlier than the stored one is kept.
    const AnalogCase cases[] = {
        {"first value of a channel", std::nullopt, 50.0, 100'000, true},
        {"same value", last, 50.0, 101'000, false},
        {"inside the deadband", last, 50.4, 101'000, false},
        {"exactly the deadband", last, 50.5, 101'000, false},
        {"beyond the deadband upwards", last, 50.51, 101'000, true},
        {"beyond the deadband downwards", last, 49.4, 101'000, true},
        {"steady, 59.999 s later", last, 50.0, 159'999, false},
        {"steady, a minute later", last, 50.0, 160'000, true},
        {"clock set back", last, 50.0, 99'000, true},
    };
    const double deadband = deadbandFor(100.0, 0.005);
    for (const auto& c : cases)
        EXPECT_EQ(keepAnalog(c.last, c.value, deadband, c.ms, 60'000), c.kept) << c.what;
}

TEST(RecordingRules, DeadbandIsAFractionOfTheSpanEitherWay) {
    // The span's sign is ignored, so -4000 gives 20 as 4000 would; a zero span gives no deadband.
    EXPECT_DOUBLE_EQ(deadbandFor(100.0, 0.005), 0.5);
    EXPECT_DOUBLE_EQ(deadbandFor(-4000.0, 0.005), 20.0);
    EXPECT_DOUBLE_EQ(deadbandFor(0.0, 0.005), 0.0);
}

TEST(RecordingRules, DigitalIsKeptOnEveryChangeAndFirstState) {
    const struct {
        const char* what;
        std::optional<StoredValue> last;
        bool on, kept;
    } cases[] = {
        {"first state ON", std::nullopt, true, true},
        {"first state OFF", std::nullopt, false, true},
        {"still ON", StoredValue{1, 0}, true, false},
        {"ON to OFF", StoredValue{1, 0}, false, true},
        {"OFF to ON", StoredValue{0, 0}, true, true},
        {"still OFF", StoredValue{0, 0}, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keepDigital(c.last, c.on), c.kept) << c.what;
}

class Recorder : public test::TableFixture {
protected:
    // A buffer of 4 samples, which FullBufferLosesTheOldestAndCountsThem relies on.
    HistoryRecorder recorder{RecordingRules{}, 4};
    void module(const QString& serial, int row) {
        table.setCell(col::Numero, row, serial);
        // IO is row + 1, so rows of one serial are distinct channels.
        table.setCell(col::IO, row, QString::number(row + 1));
        table.setCell(col::Nome, row, QStringLiteral("Nível"));
        table.setCell(col::Unid, row, QStringLiteral("m"));
    }
    QDateTime at(int secs) const { return clock.now().addSecs(secs); }
    std::deque<HistorySample> take() {
        auto l = table.lock();
        return recorder.take();
    }
};

TEST_F(Recorder, ApartRowsKeepTheirOwnLastValueAndAnotherSerialStartsAfresh) {
    module("00001", 0);
    module("00001", 1);
    auto l = table.lock();
    // Rows 0 and 1 share a serial but have IO 1 and 2, so each keeps its own last value and both
    // first reads are kept.
    recorder.analogRead(table, 0, 10.0, 100, at(0));
    recorder.analogRead(table, 1, 10.0, 100, at(0));
    recorder.analogRead(table, 0, 10.2, 100, at(1)); // inside the deadband of row 0
    // The new serial makes row 1 a fresh channel with no last value.
    table.setCell(col::Numero, 1, QStringLiteral("00002"));
    recorder.analogRead(table, 1, 10.0, 100, at(1)); // same value, but another module now
    l.unlock();
    const auto s = take();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].serial, "00001");
    EXPECT_EQ(s[0].io, 1);
    EXPECT_EQ(s[0].name, "Nível");
    EXPECT_EQ(s[0].unit, "m");
    EXPECT_FALSE(s[0].digital);
    EXPECT_EQ(s[2].serial, "00002");
    EXPECT_EQ(s[2].ms, at(1).toMSecsSinceEpoch());
}

TEST_F(Recorder, ChannelDeadbandOverridesTheDefault) {
    module("00001", 0);
    auto l = table.lock();
    recorder.setDeadband(QStringLiteral("00001"), 1, 0.1); // 10 units of a 100 span
    recorder.analogRead(table, 0, 10.0, 100, at(0));
    // 19 is 9 units from 10, inside the 10-unit deadband; 21 moves 11 and is kept.
    recorder.analogRead(table, 0, 19.0, 100, at(1));
    recorder.analogRead(table, 0, 21.0, 100, at(2));
    EXPECT_EQ(recorder.take().size(), 2u);
}

TEST_F(Recorder, FullBufferLosesTheOldestAndCountsThem) {
    module("00001", 0);
    auto l = table.lock();
    // Each read flips the state, so all six are kept and the first two are pushed out of the
    // 4-sample buffer.
    for (int i = 0; i < 6; ++i)
        recorder.digitalRead(table, 0, i % 2 == 0, at(i));
    EXPECT_EQ(recorder.dropped(), 2u);
    auto s = recorder.take();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s.front().ms, at(2).toMSecsSinceEpoch());
    // A failed write puts its samples back ahead of newer ones; what no longer fits is counted.
    recorder.digitalRead(table, 0, true, at(6));
    recorder.putBack(std::move(s));
    EXPECT_EQ(recorder.pending(), 4u);
    // The four put back plus the newer one are one over capacity, so dropped goes from 2 to 3
    // while the newest, at(6), stays last.
    EXPECT_EQ(recorder.dropped(), 3u);
    EXPECT_EQ(recorder.take().back().ms, at(6).toMSecsSinceEpoch());
}

TEST_F(Recorder, ADigitalStateIsStoredAgainWhenItsModuleIsHeardAfterASilence) {
    module("00001", 0);
    HistoryRecorder r;
    auto l = table.lock();
    r.digitalRead(table, 0, true, at(0));
    r.digitalRead(table, 0, true, at(1));
    for (int s = 2; s <= 60; ++s) // heard every second: nothing new
        r.digitalRead(table, 0, true, at(s));
    // 91 s after the last read, at 60 s.
    r.digitalRead(table, 0, true, at(60 + 91)); // after more than the gap
    const auto s = r.take();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].ms, at(151).toMSecsSinceEpoch());
    // The module's heard time, once per module however many rows it has.
    module("00001", 1);
    r.digitalRead(table, 1, false, at(152));
    const auto heard = r.takeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].serial, "00001");
    // A single span from the first read to the latest, for both rows of 00001 together.
    EXPECT_EQ(heard[0].span, (Span{at(0).toMSecsSinceEpoch(), at(152).toMSecsSinceEpoch()}));
    EXPECT_TRUE(r.takeHeard().empty()) << "taken";
    r.putBackHeard({heard});
    EXPECT_EQ(r.takeHeard().size(), 1u) << "a failed write's spans wait for the next";
}

} // namespace
} // namespace telvara
