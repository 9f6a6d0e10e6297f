#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

namespace telvara {

// An output that the panel has pulsed and whose pulse has not ended. The module times its pulse
// itself and reports the output ON meanwhile; until the pulse ends the reconciliation pass sends
// no switch command for the output and does not hold back the idle frame for it. Kept by the link
// and used only by the pass, under the point-table lock.
struct RunningPulse {
    int row;
    // The serial number of the row's module: a mark whose row no longer holds it (the table was
    // reset) is dropped.
    int module;
    QDateTime sent;
    // The pulse's own length plus a margin for the frames on the way.
    QDateTime end;
    // "StCom" as the pass left it; any other text there is an operator's new command.
    QString leftCom;
    // A status frame that crossed the pulse frame still reports the output OFF: only an OFF that
    // follows an ON ends the pulse.
    bool onSeen = false;
};

using RunningPulses = std::vector<RunningPulse>;

} // namespace telvara
