#pragma once

#include "app/PanelUi.h"

#include <QString>

#include <cstddef>
#include <map>
#include <optional>

namespace telvara {

// The failures of the timers' work while they last: each timer keeps its own failure until its
// work succeeds again. A notice is due for a text no other timer is failing with already, and
// ends when no timer fails with it any more, so a repeating failure is said once and two timers
// failing alike are said once.
class TimerFaults {
public:
    struct Notices {
        std::optional<QString> show;  // a failure that starts now
        std::optional<QString> close; // a failure that ended now
    };
    // The work of `timer` failed with `text`.
    Notices fail(PanelTimer timer, const QString& text);
    // The work of `timer` succeeded.
    Notices succeed(PanelTimer timer);

    bool any() const { return failures_.size() > 0; }
    // "Status:" while something fails: every distinct failure, then how many records wait.
    QString statusText(std::size_t eventsWaiting, std::size_t totalsWaiting) const;

private:
    bool failing(const QString& text) const;

    std::map<PanelTimer, QString> failures_;
};

} // namespace telvara
