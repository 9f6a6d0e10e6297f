#pragma once

#include <QtGlobal>

#include <optional>

namespace telvara {

// When an analog value is stored: on a move of more than the deadband since the value last
// stored, and at least once per keep-alive period while frames come in, so that a steady channel
// still shows on a chart and its module's silence shows as a gap.
struct RecordingRules {
    double deadbandFraction = 0.005; // of the scale span
    qint64 keepAliveMs = 60'000;
    // Beyond the keep-alive, room for a slow module's next frame and the writer's pass.
    qint64 gapMarginMs = 30'000;
    // Nothing stored for longer than this is silence: the pen breaks there.
    qint64 gapMs() const { return keepAliveMs + gapMarginMs; }
};

struct StoredValue {
    double value = 0;
    qint64 ms = 0;
};

// Whether the analog value read at `ms` is stored, given the one last stored (none: always).
// A clock set back stores at once: the keep-alive could not be counted from a time ahead.
bool keepAnalog(const std::optional<StoredValue>& last, double value, double deadband, qint64 ms,
                qint64 keepAliveMs);

// The deadband of a channel whose scale spans `span` (either sign).
double deadbandFor(double span, double fraction);

// Whether a digital state read at `ms` is stored: every change, the first state seen, and the
// state once the module is heard again after a silence (heardMs: its last frame before this).
bool keepDigital(const std::optional<StoredValue>& last, bool on);
bool keepDigital(const std::optional<StoredValue>& last, bool on, qint64 ms,
                 std::optional<qint64> heardMs, qint64 gapMs);

} // namespace telvara
