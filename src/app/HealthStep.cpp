#include "app/HealthStep.h"

namespace telvara {

void HealthStep::take() {
    std::vector<DailyTally> tallies;
    {
        auto lock = table_.lock();
        tallies = health_.takeDaily();
    }
    store_.add(tallies);
}

bool HealthStep::openStore() {
    if (store_.isOpen())
        return true;
    if (path_.isEmpty())
        return false;
    try {
        // Not the 5 s of the first opening: this runs on the window's thread.
        store_.open(path_, kBusyTimeoutMs);
    } catch (const std::exception&) {
        return false; // tried again at the next write
    }
    return true;
}

bool HealthStep::tick() {
    take();
    const QDate today = clock_.now().date();
    const bool newDay = lastDay_.isValid() && today != lastDay_;
    lastDay_ = today;
    if (++steps_ < kWriteEverySteps && !newDay)
        return false;
    if (store_.queued() == 0 || !openStore())
        return false;
    const bool written = store_.flush(today);
    if (written)
        steps_ = 0;
    return written;
}

bool HealthStep::flush() {
    take();
    return openStore() && store_.flush(clock_.now().date());
}

} // namespace telvara
