/*
 * Decides for each reading whether it is stored: an analog value on a move beyond the deadband or
 * once the keep-alive runs out, a digital state on a change or after the module's silence.
 */
#include "history/RecordingRules.h"

#include <cmath>

namespace telvara {

bool keepAnalog(const std::optional<StoredValue>& last, double value, double deadband, qint64 ms,
                qint64 keepAliveMs) {
    if (!last)
        return true;
    if (std::fabs(value - last->value) > deadband)
        return true;
    return ms < last->ms || ms - last->ms >= keepAliveMs;
}

double deadbandFor(double span, double fraction) {
    return std::fabs(span) * fraction;
}

bool keepDigital(const std::optional<StoredValue>& last, bool on) {
    return !last || (last->value != 0) != on;
}

bool keepDigital(const std::optional<StoredValue>& last, bool on, qint64 ms,
                 std::optional<qint64> heardMs, qint64 gapMs) {
    // With no known last frame, or a clock set back, the state is stored as well.
    return keepDigital(last, on) || !heardMs || ms < *heardMs || ms - *heardMs > gapMs;
}

} // namespace telvara
