#include "operator/ControlArrangement.h"

namespace telvara {

std::optional<ControlArrangement> arrangementFor(const QString& tipo) {
    using V = ControlArrangement::ValueEdits;
    ControlArrangement a;
    if (tipo == QLatin1String("SAIDA DIG") || tipo == QLatin1String("SAIDA DIGP")) {
        const bool pulsed = tipo == QLatin1String("SAIDA DIGP");
        a.senhaEnabled = true;
        a.comandoVisible = true;
        a.pulsoVisible = true;
        a.pulsoChecked = pulsed;
        a.tempoVisible = pulsed;
        return a;
    }
    a.somVisible = true;
    if (tipo == QLatin1String("ENTRADA DIG"))
        a.valueEdits = V::RateAndUnit;
    else if (tipo == QLatin1String("ENTRADA ANC") || tipo == QLatin1String("ENTRADA ANV"))
        a.valueEdits = V::All;
    else if (tipo != QLatin1String("SAIDA ANC"))
        return std::nullopt;
    return a;
}

} // namespace telvara
