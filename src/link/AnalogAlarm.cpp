/*
 * Decides an analog value's alarm side from its scaled limits, words the pop-up text, and writes
 * the result into the point table, queuing one event for each excursion.
 */
#include "link/AnalogAlarm.h"

namespace telvara {

AnalogAlarm analogAlarm(const AnalogSettings& s, double value) {
    // The high limit is tested first, so High wins. Example: alMin 10 and alMax 50 give High for
    // 60 and Low for 5; with alMax 0, the value 60 gives None.
    if (s.alMax != 0 && value > s.alMax)
        return AnalogAlarm::High;
    if (s.alMin != 0 && s.alMin > value)
        return AnalogAlarm::Low;
    return AnalogAlarm::None;
}

QString analogAlarmText(AnalogAlarm alarm, const QString& nome) {
    switch (alarm) {
    case AnalogAlarm::Low:
        return QStringLiteral("Alarme baixo em ") + nome + QStringLiteral(" ! ");
    case AnalogAlarm::High:
        return QStringLiteral("Alarme alto em ") + nome + QStringLiteral(" ! ");
    case AnalogAlarm::None:
        break;
    }
    return {};
}

void applyAnalogAlarm(LinkContext& ctx, int row, int channel, AnalogAlarm alarm) {
    PointTable& t = ctx.table;
    t.assertHeld();
    if (alarm == AnalogAlarm::None) {
        if (channel == 1)
            t.setCell(col::Evento, row, QStringLiteral("Conectado"));
        return;
    }
    // An oscillating alarm stays quiet here; the alarm list shows it.
    if (!t.heldAlarms.empty() &&
        t.heldAlarms.contains({t.cell(col::Numero, row), t.cell(col::IO, row)}))
        return;
    const QString& nome = t.cell(col::Nome, row);
    const QString text = analogAlarmText(alarm, nome);
    // An Evento already reading "ALARME" means this excursion has been queued, so only the pop-up
    // repeats.
    if (t.cell(col::Evento, row) != QStringLiteral("ALARME")) {
        t.setCell(col::Evento, row, QStringLiteral("ALARME"));
        t.pushEvent(PendingEvent{QStringLiteral("Alarme"), QStringLiteral("ALARM"),
                                 t.cell(col::IP, row), t.cell(col::Numero, row),
                                 QStringLiteral("Acionado"), nome, t.cell(col::IO, row)});
    }
    ctx.ui.showAlarm(text);
}

} // namespace telvara
