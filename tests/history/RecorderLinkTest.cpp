#include "history/HistoryRecorder.h"
#include "link/LinkFixture.h"

#include <gtest/gtest.h>

namespace telvara {
namespace {

// What the link hands the history for an analog input is its scaled value, as the grid shows it,
// not the raw digits of the frame.
class RecorderOnTheLink : public test::LinkFixture {
protected:
    HistoryRecorder recorder;
    RecorderOnTheLink() { table.historyTap = &recorder; }
};

TEST_F(RecorderOnTheLink, AnAnalogInputIsRecordedScaled) {
    auto c = connect();
    const int first = addModule(*c, "040", "00202");
    const int row = first + 5; // the first analog input
    {
        auto l = table.lock();
        const char* settings[] = {"0", "4000", "0", "100", "0", "0"}; // raw 0..4000 is 0..100
        for (int k = 0; k < 6; ++k)
            set(k < 4 ? col::Param1 + k : col::ALMin + (k - 4), row,
                QString::fromLatin1(settings[k]));
        recorder.take();
    }
    send(*c, test::statusFrame("040", "00202", 0, 0,
                               "00000"
                               "2000"
                               "0000"
                               "0000"
                               "0000"));
    auto l = table.lock();
    const auto samples = recorder.take();
    const auto analog = std::find_if(samples.begin(), samples.end(),
                                     [](const HistorySample& s) { return s.io == 6; });
    ASSERT_NE(analog, samples.end());
    EXPECT_FALSE(analog->digital);
    EXPECT_DOUBLE_EQ(analog->value, 50.0) << "scaled, not the raw 2000";
    EXPECT_EQ(cell(col::ValorExibido, row), "50,00");
}

} // namespace
} // namespace telvara
