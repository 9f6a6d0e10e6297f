#include "app/HealthStep.h"

#include "mqtt/MqttLink.h"

namespace telvara {

void HealthStep::take(std::vector<ModuleFigures>* figures) {
    std::vector<DailyTally> tallies;
    {
        auto lock = table_.lock();
        tallies = health_.takeDaily();
        if (figures)
            *figures = health_.figures();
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
    std::vector<ModuleFigures> figures;
    const bool publishing = mqtt_ && mqtt_->settings().enabled();
    take(publishing ? &figures : nullptr);
    if (mqtt_)
        publisher_.step(figures, clock_.now(), *mqtt_); // the messages are built without the lock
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
