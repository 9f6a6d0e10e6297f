#pragma once

#include <QString>

#include <QtGlobal>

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

} // namespace telvara
