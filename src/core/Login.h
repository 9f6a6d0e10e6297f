#pragma once

#include <QString>

namespace telvara {

// The workstation's login name, which acknowledgements, the checkout's report and the audit trail
// record: one lookup, so that two records never name two users.
QString workstationLogin();

} // namespace telvara
