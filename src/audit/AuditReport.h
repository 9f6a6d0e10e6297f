#pragma once

#include "audit/AuditEntry.h"
#include "core/LocaleFormats.h"

#include <QStringList>

namespace telvara {

// The audit trail as the window, its CSV and its printout show it: the same columns and texts.
QStringList auditColumns();
// One row's texts, its time in the workstation's local date and time formats.
QStringList auditRowTexts(const AuditRow& row, const LocaleFormats& formats);

// The choices of the source filter: every source the trail records.
QStringList auditSources();

} // namespace telvara
