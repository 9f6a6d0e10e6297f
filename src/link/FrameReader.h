#pragma once

#include "core/IntText.h"
#include "link/FrameCollector.h"

#include <QString>

#include <optional>

namespace telvara {

// The seven-character serial number: the five bytes at the model digit's serial positions, then
// positions 9 and 10. Empty for a model digit that no model has.
QString serialNumber(const StatusFrame& frame);

// Serial numbers are decimal digits only, no sign, no blanks.
bool isDecimalSerial(const QString& serial);

} // namespace telvara
