#pragma once

#include "link/AnalogScaling.h"
#include "link/LinkContext.h"

#include <QString>

namespace telvara {

enum class AnalogAlarm { None, Low, High };

// Below a low limit or above a high one; a limit of 0 switches its side off. High wins when both
// hold.
AnalogAlarm analogAlarm(const AnalogSettings& settings, double value);

// The alarm pop-up's text for the point named `nome`.
QString analogAlarmText(AnalogAlarm alarm, const QString& nome);

// Applies the alarm state of analog channel `channel` (from 1) in `row`: in alarm, marks Evento
// "ALARME" and queues one "Alarme" event per excursion, and shows the pop-up; within its limits,
// channel 1 goes back to "Conectado" (so that its next excursion is handed off again) while
// channels 2 to 4 stay "ALARME" until the supervision or a reset changes them. The point-table
// lock is held by the caller.
void applyAnalogAlarm(LinkContext& ctx, int row, int channel, AnalogAlarm alarm);

} // namespace telvara
