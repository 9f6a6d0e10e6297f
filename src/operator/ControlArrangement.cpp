/*
 * Maps a point's Tipo to the point-dialog controls it shows and to what the four parameter
 * tooltips say. The two digital outputs get password, ON/OFF and pulse controls. Inputs and SAIDA
 * ANC get "Som". A kind not listed gets nothing.
 */
#include "operator/ControlArrangement.h"

namespace telvara {

namespace {

const QString kNotUsed = QStringLiteral("Não usado neste tipo de ponto.");

// Each value-edit mode has its own four tooltips; None, or any unlisted mode, marks all four as
// unused.
std::array<QString, 4> hintsFor(ControlArrangement::ValueEdits edits) {
    using V = ControlArrangement::ValueEdits;
    switch (edits) {
    case V::RateAndUnit:
        return {QStringLiteral("Quantidade por hora ligada, somada pelo totalizador enquanto a "
                               "entrada está ligada (só as entradas de VOLK-Sela e VOLK-Vica "
                               "são totalizadas); vazio: sem totalização."),
                kNotUsed, QStringLiteral("Hora da última ligação da entrada, anotada pelo painel."),
                kNotUsed};
    case V::All:
        return {QStringLiteral("Valor lido do módulo no início da escala."),
                QStringLiteral("Valor lido do módulo no fim da escala."),
                QStringLiteral("Valor exibido no início da escala."),
                QStringLiteral("Valor exibido no fim da escala.")};
    case V::None:
        break;
    }
    return {kNotUsed, kNotUsed, kNotUsed, kNotUsed};
}

} // namespace

std::optional<ControlArrangement> arrangementFor(const QString& tipo) {
    using V = ControlArrangement::ValueEdits;
    ControlArrangement a;
    if (tipo == QLatin1String("SAIDA DIG") || tipo == QLatin1String("SAIDA DIGP")) {
        // SAIDA DIGP checks "Pulso" and shows the time box; SAIDA DIG shows "Pulso" unchecked with
        // no time. Outputs keep valueEdits None, so all four hints read as unused.
        const bool pulsed = tipo == QLatin1String("SAIDA DIGP");
        a.senhaEnabled = true;
        a.comandoVisible = true;
        a.pulsoVisible = true;
        a.pulsoChecked = pulsed;
        a.tempoVisible = pulsed;
        a.paramHints = hintsFor(a.valueEdits);
        return a;
    }
    a.somVisible = true;
    // SAIDA ANC passes every test and keeps None; any other kind returns nullopt before the hints
    // are set.
    if (tipo == QLatin1String("ENTRADA DIG"))
        a.valueEdits = V::RateAndUnit;
    else if (tipo == QLatin1String("ENTRADA ANC") || tipo == QLatin1String("ENTRADA ANV"))
        a.valueEdits = V::All;
    else if (tipo != QLatin1String("SAIDA ANC"))
        return std::nullopt;
    a.paramHints = hintsFor(a.valueEdits);
    return a;
}

} // namespace telvara
