/*
 * Formats an alarm record into the eleven cells of the alarm list and collects the point table's
 * analog channels that alarms can be set up for. The cells follow the order of kAlarmHeaders.
 */
#include "alarms/AlarmRows.h"

#include "points/PointTable.h"

namespace telvara {

namespace {

// An invalid time gives an empty cell, as for an alarm not yet returned or not acknowledged.
QString when(const QDateTime& t, const LocaleFormats& f) {
    if (!t.isValid())
        return {};
    return f.date(t.date()) + QLatin1Char(' ') + f.time(t.time());
}

} // namespace

QStringList alarmRow(const AlarmRecord& a, const LocaleFormats& f) {
    // A communication alarm has no limit or value, so those three cells stay blank.
    const bool analog = a.analog();
    return {alarmStateText(a),
            when(a.raisedAt, f),
            alarmPointName(a),
            a.ip + QStringLiteral(" / ") + a.serial,
            alarmKindText(a.kind),
            analog ? f.fixed(a.limit, 2) : QString(),
            analog ? f.fixed(a.valueRaised, 2) : QString(),
            analog ? f.fixed(a.valueNow, 2) : QString(),
            when(a.returnedAt, f),
            when(a.ackAt, f),
            a.acknowledged() ? a.ackBy : QString()};
}

std::vector<AlarmChannel> analogChannels(PointTable& table) {
    std::vector<AlarmChannel> out;
    // The lock lives until the function returns, so the whole scan sees one state of the table.
    auto lock = table.lock();
    for (int i = 0; i < table.Total_disp; ++i) {
        if (table.cell(col::Modelo, i) != QStringLiteral("VOLK-Vica"))
            continue;
        // A non-numeric IO reads as 0 and is skipped. Only IO 6 through 9 count as analog
        // channels.
        const int io = table.cell(col::IO, i).toInt();
        if (io >= 6 && io <= 9)
            out.push_back(
                {table.cell(col::Numero, i), table.cell(col::IO, i), table.cell(col::Nome, i)});
    }
    return out;
}

} // namespace telvara
