#pragma once

#include "points/PointTable.h"

#include <cstddef>
#include <deque>
#include <utility>

namespace telvara {

// How a log reaches its queue in the point table.
template <typename Item> struct QueueAccess {
    bool (PointTable::*raised)() const;
    std::deque<Item> (PointTable::*take)();
    void (PointTable::*putBack)(std::deque<Item>);
};

inline constexpr QueueAccess<PendingEvent> kEventQueue{
    &PointTable::TimerRegistraLog_Enabled, &PointTable::takeEvents, &PointTable::putBackEvents};
inline constexpr QueueAccess<PendingTotal> kTotalQueue{
    &PointTable::TimerRegTot_Enabled, &PointTable::takeTotals, &PointTable::putBackTotals};

// One tick of a log's timer: takes everything queued under the point-table lock (which lowers the
// request), writes it without the lock, and puts back, ahead of anything queued since, what was
// not written: all of it when the write fails, the rest when the step ran out of time. `write`
// returns how many of the items it stored, from the first. Returns that number.
template <typename Item, typename Write>
std::size_t writeQueued(PointTable& points, const QueueAccess<Item>& queue, Write&& write) {
    std::deque<Item> taken;
    {
        auto lock = points.lock();
        if (!(points.*queue.raised)())
            return 0;
        taken = (points.*queue.take)();
    }
    std::size_t written = 0;
    try {
        written = write(std::as_const(taken));
    } catch (...) {
        auto lock = points.lock();
        (points.*queue.putBack)(std::move(taken));
        throw;
    }
    if (written < taken.size()) {
        taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(written));
        auto lock = points.lock();
        (points.*queue.putBack)(std::move(taken));
    }
    return written;
}

} // namespace telvara
