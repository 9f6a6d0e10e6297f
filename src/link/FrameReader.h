#pragma once

#include "link/FrameCollector.h"

#include <QString>

#include <optional>

namespace telvara {

// The seven-character serial number: the five bytes at the model digit's serial positions, then
// positions 9 and 10. Empty for a model digit that no model has.
QString serialNumber(const StatusFrame& frame);

// Strict integer conversion of stored or received text: optional sign, decimal digits, surrounding
// blanks allowed; nullopt for anything else, including empty text and overflow.
std::optional<int> toInt(const QString& text);

// Serial numbers are decimal digits only, no sign, no blanks.
bool isDecimalSerial(const QString& serial);

} // namespace telvara
