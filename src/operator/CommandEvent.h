#pragma once

#include "points/PendingItems.h"

namespace telvara {

class PointTable;

// The event that records an operator command on `row`, from the row as it stands after the
// output toggle. The caller holds the point-table lock.
PendingEvent commandEvent(const PointTable& table, int row);

} // namespace telvara
