/*
 * One tick of the supervisory link. Under the table's lock it reads the enable flag and copies the
 * rows. Outside the lock it connects when needed and writes one frame. The returned SupervTick
 * reports whether the tick ran, whether it sent, and whether the indicator colour changed.
 */
#include "superv/SupervLink.h"

#include "points/PointTable.h"
#include "superv/SupervFrame.h"

#include <exception>
#include <vector>

namespace telvara {

void SupervLink::setIndicator(SupervIndicator value, SupervTick& tick) {
    if (indicator_ != value) {
        indicator_ = value;
        tick.indicatorChanged = true;
    }
    tick.indicator = indicator_;
}

SupervTick SupervLink::TimerSupervTimer(const PointTable& table) {
    SupervTick tick;
    tick.indicator = indicator_;

    bool enabled = false;
    std::vector<SupervRow> rows;
    {
        // The guard ends with this block, so a slow connect or write never holds the table.
        auto guard = table.lock();
        enabled = table.TimerSuperv_Enabled;
        if (enabled)
            rows = takeSupervRows(table);
    }
    if (!enabled)
        return tick;
    tick.ran = true;

    try {
        if (!IdTCPClientSupervRem.connected()) {
            // RoyalBlue is set before connecting, so a failed attempt still reports it in the
            // tick.
            setIndicator(SupervIndicator::RoyalBlue, tick);
            IdTCPClientSupervRem.connect();
        }
        // An empty table keeps the connection open but sends nothing.
        if (rows.empty())
            return tick;
        IdTCPClientSupervRem.write(buildSupervFrame(rows));
    } catch (const std::exception&) {
        // The supervisory link never bothers the operator; the next tick reconnects.
        return tick;
    }
    tick.sent = true;
    // Each frame sent flips the indicator, so a working link alternates between the two colours
    // from tick to tick.
    setIndicator(indicator_ == SupervIndicator::RoyalBlue ? SupervIndicator::White
                                                          : SupervIndicator::RoyalBlue,
                 tick);
    return tick;
}

} // namespace telvara
