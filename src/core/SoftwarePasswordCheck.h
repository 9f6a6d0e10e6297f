#pragma once

#include <QString>

namespace telvara {

// What every window says when the software password typed is not the stored one.
inline const QString kSenhaIncorreta = QStringLiteral("Senha INCORRETA!");

// The one comparison of a typed software password with the stored one: exact, case and spaces
// included, as the operator typed it.
inline bool softwarePasswordMatches(const QString& typed, const QString& stored) {
    return typed == stored;
}

} // namespace telvara
