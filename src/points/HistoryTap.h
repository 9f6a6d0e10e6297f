#pragma once

#include <QDateTime>

namespace telvara {

class PointTable;

// Where the link tells what it read, for the history of the points. Called with the point-table
// lock held, for every frame: an implementation decides cheaply what to keep and never waits.
class HistoryTap {
public:
    virtual ~HistoryTap() = default;
    // The scaled value of the analog input in `row`; `span` is the width of its scale.
    virtual void analogRead(const PointTable& table, int row, double value, double span,
                            const QDateTime& at) = 0;
    // The read state of the digital input or output in `row`.
    virtual void digitalRead(const PointTable& table, int row, bool on, const QDateTime& at) = 0;
};

} // namespace telvara
