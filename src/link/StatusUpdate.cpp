/*
 * Applies one status frame to a known module's block of rows. It advances the first row's counter,
 * then decodes the frame with the layout of the model named in that row, writes each point's read
 * state to StLido and passes digital reads to the history tap when one is set. Analog channels are
 * scaled and queued as readings only once every raw text has proved a number. Fixed states,
 * default commands, the shared counter and Num_serie_agora come last. The caller holds the table
 * lock, which assertHeld checks.
 */
#include "link/StatusUpdate.h"

#include "link/AnalogScaling.h"

namespace telvara {

namespace {

const QString kOn = QStringLiteral("ON");
const QString kOff = QStringLiteral("OFF");

// Analog channel `channel` (from 1) in `row`: its shown value, and the reading for the alarm
// rules, which decide its alarms, the row's "ALARME" and the pop-up. A channel whose settings are
// incomplete or draw no scale is left as it is.
void processAnalogInput(LinkContext& ctx, int row, int channel, int raw, const QDateTime& at) {
    const auto settings = readAnalogSettings(ctx.table, row);
    if (!settings)
        return;
    const auto value = scaledValue(*settings, raw);
    if (!value)
        return;
    ctx.table.setCell(col::ValorExibido, row, ctx.formats.fixed(*value, 2));
    PointTable& t = ctx.table;
    // The reading carries the row's identity cells, the scaled value, its alarm limits alMin and
    // alMax, an empty time and the channel number from 1.
    t.pushAnalogReading(AnalogReading{t.cell(col::Numero, row), t.cell(col::IP, row),
                                      t.cell(col::IO, row), t.cell(col::Nome, row), *value,
                                      settings->alMin, settings->alMax, QDateTime(), channel});
    // The scale's span goes to the tap as fimEsc minus iniEsc, with the first operand converted to
    // double before subtracting.
    if (ctx.table.historyTap)
        ctx.table.historyTap->analogRead(
            ctx.table, row, *value, static_cast<double>(settings->fimEsc) - settings->iniEsc, at);
}

} // namespace

void updateStatus(LinkContext& ctx, const StatusFrame& frame, int first) {
    PointTable& t = ctx.table;
    t.assertHeld();
    // The counter is advanced before the model is looked up, so a frame from rows whose Modelo
    // names no model still counts: "7" becomes "8".
    const auto rx = t.number(col::Rx1, first);
    if (!rx)
        throw notAnInteger(t.cell(col::Rx1, first));
    t.setCell(col::Rx1, first, QString::number(*rx + 1));

    // The layout comes from the registered Modelo cell; with no such model only the counter
    // changes.
    const ModuleModel* model = modelByName(t.cell(col::Modelo, first));
    if (!model)
        return;
    const ModuleStatus status = decodeStatus(frame, *model);
    // A frame too short for this model throws after the counter has already been advanced.
    if (status.error.kind == DecodeError::Short)
        throw LinkError(QStringLiteral("Quadro de %1 incompleto: termina antes da posição %2")
                            .arg(model->name)
                            .arg(status.error.position)
                            .toStdString(),
                        Refusal::WrongLength);
    auto lido = [&](int row, const QString& s) {
        t.setCell(col::StLido, first + row, s);
    };
    HistoryTap* tap = t.historyTap;
    // The clock is read only when a tap will use the time; otherwise the time stays invalid.
    const QDateTime at = tap ? ctx.clock.now() : QDateTime();
    auto digital = [&](int row, bool on) {
        lido(row, on ? kOn : kOff);
        if (tap)
            tap->digitalRead(t, first + row, on, at);
    };
    // Point rows are offsets from `first`: input k lands at row first + firstInput + k.
    for (int k = 0; k < model->inputCount; ++k)
        digital(model->firstInput + k, status.inputs[static_cast<std::size_t>(k)]);
    for (int k = 0; k < model->outputCount; ++k)
        digital(model->firstOutput + k, status.outputs[static_cast<std::size_t>(k)]);
    for (int k = 0; k < model->analogCount; ++k)
        lido(model->firstAnalog + k, status.analogText[static_cast<std::size_t>(k)]);
    // Every raw value is checked before any channel raises an alarm for a frame that then fails.
    if (status.error)
        throw notAnInteger(status.error.text, Refusal::BadDigits);
    // Channel numbers passed on start at 1, matching processAnalogInput's rule.
    for (int k = 0; k < model->analogCount; ++k)
        processAnalogInput(ctx, first + model->firstAnalog + k, k + 1,
                           status.analogValue[static_cast<std::size_t>(k)], at);
    // Fixed states fill the rows right after the analog rows.
    for (int k = 0; k < model->fixedStates.size(); ++k)
        lido(model->firstAnalog + model->analogCount + k, model->fixedStates[k]);

    // Only empty StCom cells take the read state, so commands already typed there are kept.
    for (int r = first + model->stComFirst; r <= first + model->stComLast; ++r)
        if (t.cell(col::StCom, r).isEmpty())
            t.setCell(col::StCom, r, t.cell(col::StLido, r));
    // Every other row of the block gets the first row's counter: with rows() of 8, rows first+1 to
    // first+7.
    for (int r = first + 1; r < first + model->rows(); ++r)
        t.setCell(col::Rx1, r, t.cell(col::Rx1, first));
    t.Num_serie_agora = t.cell(col::Numero, first);
}

} // namespace telvara
