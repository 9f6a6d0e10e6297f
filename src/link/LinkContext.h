#pragma once

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "link/LinkTally.h"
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
    // Per-module counters, when kept; set before the server starts.
    LinkTally* tally = nullptr;
};

// A frame whose processing cannot go on; it ends the connection that delivered it.
class LinkError : public std::runtime_error {
public:
    explicit LinkError(const std::string& what, Refusal kind = Refusal::Other,
                       QString offending = {})
        : std::runtime_error(what)
        , kind_(kind)
        , offending_(std::move(offending)) {}
    Refusal kind() const { return kind_; }
    // The part of the frame that was refused, as received; empty when it is not one text.
    const QString& offending() const { return offending_; }

private:
    Refusal kind_;
    QString offending_;
};

// The error of a text that had to be a decimal integer.
inline LinkError notAnInteger(const QString& text, Refusal kind = Refusal::Other) {
    return LinkError(QStringLiteral("'%1' não é um número inteiro válido").arg(text).toStdString(),
                     kind, text);
}

} // namespace telvara
