#pragma once

#include "history/HistorySample.h"

#include <vector>

namespace telvara {

// Thins samples for a chart `columns` pixels wide: in each pixel column only the first, the
// smallest, the largest and the last sample stay, in time order, so the drawn line covers the
// same heights as the full one and a one-sample spike is never lost. Samples outside
// [fromMs, toMs] (the one that enters the range) stay as they are. Input oldest first.
std::vector<TimeValue> reducePerColumn(const std::vector<TimeValue>& samples, qint64 fromMs,
                                       qint64 toMs, int columns);

} // namespace telvara
