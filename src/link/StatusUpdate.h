#pragma once

#include "link/LinkContext.h"
#include "link/StatusDecoder.h"

namespace telvara {

// Applies a frame to the rows of the known module whose first row is `first`: advances its frame
// counter, writes the read states into StLido (with the layout of the model the rows were
// registered with), scales and checks the analog inputs, gives outputs without a command their
// read state as StCom, copies the counter to the other rows and names the module in
// Num_serie_agora. A counter or raw analog text that is no number throws LinkError; what was
// written before stays written. The point-table lock is held by the caller.
void updateStatus(LinkContext& ctx, const StatusFrame& frame, int first);

} // namespace telvara
