#pragma once

#include "link/LinkContext.h"
#include "link/StatusDecoder.h"

namespace telvara {

// Appends the block of the frame's model at `row`, the first empty row: serial number, peer
// address, local port, model name, I/O number, initial StLido, Tipo, "Conectado" and the two
// frame counters on every row, one more row in use per row written. Then the caption with the
// new count and the requests to load stored settings, supervise and forward. The frame's states
// wait for its next frame. A model code that is no number throws LinkError with nothing written;
// one that names no model marks the row "ERRO_MOD" (outside the rows in use, for the next
// registration to overwrite), sets the caption and the requests, then throws LinkError. The
// point-table lock is held by the caller.
void registerModule(LinkContext& ctx, const StatusFrame& frame, const FrameSender& sender,
                    const net::Connection& connection, int row);

} // namespace telvara
