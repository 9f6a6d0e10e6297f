#pragma once

#include "history/HistorySample.h"

#include <optional>
#include <vector>

namespace telvara {

// The gaps between recorded times (oldest first) that lie more than `gapMs` apart. A last time
// older than `nowMs` by more than `gapMs` opens a gap that lasts to the present and beyond.
std::vector<Span> gapsBetween(const std::vector<qint64>& times, qint64 gapMs, qint64 nowMs);

// The gaps a module's heard spans (oldest first, each after the one before) leave: between two of
// them, and after the last when it ended more than `gapMs` before `nowMs`. Before the first span
// nothing is known (a file from before spans were kept), so no gap is made there.
std::vector<Span> gapsOutside(const std::vector<Span>& heard, qint64 gapMs, qint64 nowMs);

// Both sets of gaps as one, oldest first, overlapping gaps joined.
std::vector<Span> joinGaps(std::vector<Span> a, const std::vector<Span>& b);

// The value a pen shows at `ms`: the last value not after it; none inside a gap, before the
// first value, or after the last analog value's gap began.
std::optional<double> valueAt(const Trace& trace, qint64 ms);

// The pieces of line a pen draws between `fromMs` and `toMs`, broken at every gap. An analog pen
// joins its values; a digital pen draws steps, each state held until the next change, a gap, or
// the end of the range or the present (`nowMs`), whichever comes first.
std::vector<std::vector<TimeValue>> tracePieces(const Trace& trace, bool digital, qint64 fromMs,
                                                qint64 toMs, qint64 nowMs);

} // namespace telvara
