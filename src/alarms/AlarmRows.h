#pragma once

#include "alarms/AlarmRecord.h"
#include "core/LocaleFormats.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace telvara {

class PointTable;

// Columns of the alarm list, its history and their CSV export.
inline const QStringList kAlarmHeaders = {QStringLiteral("Estado"),
                                          QStringLiteral("Início"),
                                          QStringLiteral("Ponto"),
                                          QStringLiteral("Módulo (IP / Nº de série)"),
                                          QStringLiteral("Tipo"),
                                          QStringLiteral("Limite"),
                                          QStringLiteral("Valor no alarme"),
                                          QStringLiteral("Valor atual"),
                                          QStringLiteral("Retorno"),
                                          QStringLiteral("Reconhecido em"),
                                          QStringLiteral("Reconhecido por")};

// One alarm as the list shows it, in the columns above; times as "dd/mm/yyyy hh:mm:ss".
QStringList alarmRow(const AlarmRecord& a, const LocaleFormats& formats);

// A "VOLK-Vica" analog channel that alarms can be set up for.
struct AlarmChannel {
    QString serial, io, nome;
};
// Every analog channel in the point table now, in table order. Takes the point-table lock.
std::vector<AlarmChannel> analogChannels(PointTable& table);

} // namespace telvara
