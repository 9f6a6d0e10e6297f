#pragma once

#include <QString>

namespace telvara {

// The database holds the software password and the command passwords in plain text, so a new one
// is readable by its owner only.

// Creates `path` empty with permissions 0600 when it does not exist; an existing file is left as
// it is. False when it could not be created.
bool createOwnerOnlyFile(const QString& path);

// The permissions of an existing file when users other than its owner may read it (e.g. "0644"),
// else empty.
QString readableByOthers(const QString& path);

} // namespace telvara
