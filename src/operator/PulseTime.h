#pragma once

#include "core/LocaleFormats.h"

#include <QString>

#include <optional>

namespace telvara {

// A pulse code is "P", a unit letter and two digits n: "C" for n tenths of a second,
// "L" for n whole seconds (0.5 s is "PC05", 3 s is "PL03").

// The time box text of a stored pulse code in the workstation's number format ("0,5", "3");
// nullopt when the text is no pulse code.
std::optional<QString> pulseTimeText(const QString& spec, const LocaleFormats& formats);

// A time box text read as a pulse: its pulse code, or the message that refuses it.
struct PulseTimeCheck {
    QString spec;
    QString message; // empty when accepted
};

// Reads the text as seconds in the workstation's number format and truncates it towards zero:
// below 1 s to tenths, from 1 s to whole seconds, which may not exceed maxSeconds. An empty or
// negative time, a text that is not a number and a time over the limit are refused.
PulseTimeCheck pulseSpecFor(const QString& text, int maxSeconds, const LocaleFormats& formats);

} // namespace telvara
