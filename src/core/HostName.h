#pragma once

#include <QString>

namespace telvara {

// Why `host` cannot name a machine to connect to, in Portuguese and without a final period;
// empty for an IP address, a host name, or no host at all.
QString hostProblem(const QString& host);

} // namespace telvara
