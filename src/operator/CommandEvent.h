#pragma once

#include "points/PendingItems.h"

namespace telvara {

class EventLog;
class PointTable;

// The event that records an operator command on `row`, from the row as it stands after the
// output toggle. The caller holds the point-table lock.
PendingEvent commandEvent(const PointTable& table, int row);

// One operator command on an output row, on the user-interface thread: toggles the output and
// writes the command event into the event log at once, both in one step under the point-table
// lock, so no status frame is processed between them. Returns the event. When the write fails
// the toggle stands and the event waits in the pending queue for the event timer; the error is
// then thrown on to the caller. A row not in use (the table was reset meanwhile) throws
// std::out_of_range and changes nothing.
PendingEvent commandOutput(PointTable& table, EventLog& log, int row);
// The same for a caller that already holds the lock, to make a check of its own part of the step.
PendingEvent commandOutputLocked(PointTable& table, EventLog& log, int row);

} // namespace telvara
