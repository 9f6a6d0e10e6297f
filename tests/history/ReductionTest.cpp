/*
 * Checks reducePerColumn, which thins time-ordered samples for a chart of a given number of pixel
 * columns, against a brute-force per-column minimum and maximum over a sine wave with a one-sample
 * spike.
 */
#include "history/Reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace telvara {
namespace {

// Samples i * stepMs apart on a sine of amplitude 10 whose period is about 314 samples.
std::vector<TimeValue> wave(int n, qint64 stepMs) {
    std::vector<TimeValue> v;
    for (int i = 0; i < n; ++i)
        v.push_back({i * stepMs, std::sin(i / 50.0) * 10});
    return v;
}

// Smallest and largest value of the samples in each pixel column.
std::vector<std::pair<double, double>> extremes(const std::vector<TimeValue>& v, qint64 from,
                                                qint64 to, int columns) {
    // A sample's column is (ms - from) * columns / (to - from), clamped so ms == to falls in the
    // last column; samples outside [from, to] are skipped, and empty columns keep {1e300, -1e300}
    // in both compared results.
    std::vector<std::pair<double, double>> e(static_cast<std::size_t>(columns), {1e300, -1e300});
    for (const auto& s : v) {
        if (s.ms < from || s.ms > to)
            continue;
        auto& c = e[static_cast<std::size_t>(
            std::min<qint64>(columns - 1, (s.ms - from) * columns / (to - from)))];
        c = {std::min(c.first, s.value), std::max(c.second, s.value)};
    }
    return e;
}

TEST(Reduction, EachColumnKeepsItsMinimumMaximumAndEndsInTimeOrder) {
    // 20,000 samples 30 s apart cover 600,000,000 ms, about seven days; for 5,000 samples the
    // spike index 12,345 wraps to 2,345.
    const struct {
        const char* what;
        int samples, columns;
        qint64 from, to;
    } cases[] = {
        {"a week in 800 columns", 20'000, 800, 0, 20'000 * 30'000LL},
        {"range starting late", 20'000, 300, 5'000 * 30'000LL, 20'000 * 30'000LL},
        {"one column", 5'000, 1, 0, 5'000 * 30'000LL},
    };
    for (const auto& c : cases) {
        auto in = wave(c.samples, 30'000);
        in[12'345 % static_cast<std::size_t>(c.samples)].value = 1000; // a spike of one sample
        const auto out = reducePerColumn(in, c.from, c.to, c.columns);
        // Four points a column at most, plus the samples outside the range, which the bound allows
        // for separately.
        EXPECT_LE(out.size(), 4u * static_cast<std::size_t>(c.columns) +
                                  static_cast<std::size_t>(std::count_if(in.begin(), in.end(),
                                                                         [&](const TimeValue& s) {
                                                                             return s.ms < c.from ||
                                                                                    s.ms > c.to;
                                                                         })))
            << c.what;
        EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [](auto& a, auto& b) {
            return a.ms < b.ms;
        })) << c.what;
        EXPECT_EQ(extremes(out, c.from, c.to, c.columns), extremes(in, c.from, c.to, c.columns))
            << c.what;
        const bool spikeInRange = in[12'345 % static_cast<std::size_t>(c.samples)].ms >= c.from;
        // Exactly one spike in the output; spikeInRange only labels a failure.
        EXPECT_EQ(std::count_if(out.begin(), out.end(), [](auto& s) { return s.value == 1000; }), 1)
            << c.what << spikeInRange;
    }
}

TEST(Reduction, FewSamplesOrNoWidthStayAsTheyAre) {
    const auto in = wave(40, 1000);
    EXPECT_EQ(reducePerColumn(in, 0, 40'000, 10), in);   // no more than 4 a column
    EXPECT_EQ(reducePerColumn(in, 0, 40'000, 0), in);    // no columns
    EXPECT_EQ(reducePerColumn(in, 5'000, 5'000, 5), in); // empty range
}

} // namespace
} // namespace telvara
