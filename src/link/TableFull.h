#pragma once

#include "link/LinkContext.h"
#include "net/Connection.h"

#include <QString>

namespace telvara {

// A module whose block finds no free row within the rows the registration looks at: it talks to
// the panel but cannot be shown. The operator is told once per module (until the table is reset),
// in "Status:" and in a notice. The caller holds the point-table lock.
void tellTableFull(LinkContext& ctx, const QString& serial, const net::Connection& connection);

} // namespace telvara
