/*
 * Thins oldest-first samples to at most four per pixel column in a single pass, copying samples
 * outside the range as they are.
 */
#include "history/Reduction.h"

#include <algorithm>
#include <array>

namespace telvara {

std::vector<TimeValue> reducePerColumn(const std::vector<TimeValue>& samples, qint64 fromMs,
                                       qint64 toMs, int columns) {
    // The input is returned unchanged when thinning cannot shrink it, or when the width or range
    // is empty.
    if (columns < 1 || toMs <= fromMs || samples.size() <= 4 * static_cast<std::size_t>(columns))
        return samples;
    std::vector<TimeValue> out;
    out.reserve(4 * static_cast<std::size_t>(columns) + 4);
    const qint64 width = toMs - fromMs;
    std::size_t i = 0;
    const std::size_t n = samples.size();
    while (i < n) {
        const TimeValue& s = samples[i];
        if (s.ms < fromMs || s.ms > toMs) {
            out.push_back(s);
            ++i;
            continue;
        }
        // With fromMs 0, toMs 1000 and 10 columns, ms 250 falls in column 2, and ms 1000 would
        // give 10, so it is clamped to 9.
        const qint64 column = std::min<qint64>(columns - 1, (s.ms - fromMs) * columns / width);
        std::size_t first = i, lo = i, hi = i, last = i;
        for (++i; i < n; ++i) {
            const TimeValue& x = samples[i];
            if (x.ms > toMs ||
                std::min<qint64>(columns - 1, (x.ms - fromMs) * columns / width) != column)
                break;
            // Strict comparisons keep the earliest of equal extremes.
            if (x.value < samples[lo].value)
                lo = i;
            if (x.value > samples[hi].value)
                hi = i;
            last = i;
        }
        std::array<std::size_t, 4> keep{first, lo, hi, last};
        // Sorted and made unique, the kept indices come out in time order, each once even when the
        // first sample is also the smallest.
        std::sort(keep.begin(), keep.end());
        const auto end = std::unique(keep.begin(), keep.end());
        for (auto k = keep.begin(); k != end; ++k)
            out.push_back(samples[*k]);
    }
    return out;
}

} // namespace telvara
