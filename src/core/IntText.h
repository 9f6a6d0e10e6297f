#pragma once

#include <QString>

#include <optional>

namespace telvara {

// Strict integer conversion of stored or received text: optional sign, decimal digits, surrounding
// blanks allowed; nullopt for anything else, including empty text and overflow.
std::optional<int> toInt(const QString& text);

} // namespace telvara
