#pragma once

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "link/RunningPulses.h"
#include "link/UiPort.h"
#include "net/ConnectionList.h"
#include "points/PointTable.h"

#include <stdexcept>

namespace telvara {

// What the processing of one status frame works on.
struct LinkContext {
    PointTable& table;
    UiPort& ui;
    const Clock& clock;
    const LocaleFormats& formats;
    net::ConnectionList& connections;
    // Outputs pulsed by the panel whose pulse still runs; kept from one frame to the next.
    RunningPulses pulses{};
};

// A frame whose processing cannot go on; it ends the connection that delivered it.
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The error of a text that had to be a decimal integer.
inline LinkError notAnInteger(const QString& text) {
    return LinkError(QStringLiteral("'%1' não é um número inteiro válido").arg(text).toStdString());
}

} // namespace telvara
