#pragma once

#include <QString>

#include <array>
#include <optional>

namespace telvara {

// Which of the point dialog's controls a kind of point uses. Controls a kind leaves out keep
// what they showed before.
struct ControlArrangement {
    // The value edits: Param1 to Param4, the two alarm limits and the unit.
    enum class ValueEdits {
        None,
        RateAndUnit, // Param1, the totalizer's rate per hour, and the unit
        All,
    };

    bool senhaEnabled = false;
    bool somVisible = false;     // "Som", in the place of "Pulso"
    bool comandoVisible = false; // "ON/OFF"
    bool pulsoVisible = false;
    bool pulsoChecked = false; // set only where "Pulso" is visible
    bool tempoVisible = false; // the time box and "seg"
    ValueEdits valueEdits = ValueEdits::None;
    // What "Parametro 1" to "Parametro 4" mean for this kind, shown as their tooltips.
    std::array<QString, 4> paramHints;
};

// The arrangement for a "Tipo"; nullopt for a kind the dialog does not know, which leaves the
// controls as they are.
std::optional<ControlArrangement> arrangementFor(const QString& tipo);

} // namespace telvara
