#pragma once

#include <QString>

#include <QtGlobal>

#include <limits>
#include <vector>

namespace telvara {

// One stored value of a point: an analog input's scaled value, or 1/0 for a digital point read
// ON/OFF. Points are named by their module's serial number and I/O number, which survive a reset
// of the table; name, unit and model go along so that the list of points can show them.
struct HistorySample {
    QString serial;
    int io = 0;
    bool digital = false;
    double value = 0;
    qint64 ms = 0; // milliseconds since the epoch (UTC)
    QString name;
    QString unit;
    QString model;
};

// A time and a value, as read back and drawn.
struct TimeValue {
    qint64 ms = 0;
    double value = 0;
    bool operator==(const TimeValue&) const = default;
};

// A stretch of time: where a module was heard, or where a pen has nothing recorded and breaks.
// A gap that lasts to the present ends at kOpenEnd.
struct Span {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    bool operator==(const Span&) const = default;
};
inline constexpr qint64 kOpenEnd = std::numeric_limits<qint64>::max();

// When a module was heard: from its first frame to its last in one pass of the writer.
struct Heard {
    QString serial;
    Span span;
};

// What a pen draws: its values (thinned for the chart's width) and the gaps where it breaks,
// both oldest first.
struct Trace {
    std::vector<TimeValue> values;
    std::vector<Span> gaps;
};

} // namespace telvara
