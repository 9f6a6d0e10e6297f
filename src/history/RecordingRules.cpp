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

} // namespace telvara
