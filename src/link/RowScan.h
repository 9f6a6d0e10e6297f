#pragma once

#include "link/LinkContext.h"
#include "link/StatusDecoder.h"

namespace telvara {

// The row scan: finds the sender's first row by serial number (compared as numbers) among rows 0
// to 99 and either registers the module at the first empty row or applies the frame to its rows;
// brings the copied frame counters of the rows it passes back within 0 to 99. A frame that
// matches no row changes nothing. Throws LinkError for a serial number that cannot name a
// module, before anything is written. The point-table lock is held by the caller.
void applyStatusFrame(LinkContext& ctx, const StatusFrame& frame, const FrameSender& sender,
                      const net::Connection& connection);

} // namespace telvara
