#pragma once

#include <QDateTime>
#include <QString>

namespace telvara {

enum class AlarmKind { Alto = 0, Baixo = 1, Comunicacao = 2 };

// One alarm from its raise to its acknowledgement after returning: a row of the alarm list and of
// its history.
struct AlarmRecord {
    qint64 id = 0;
    QString serial, ip, io, nome;
    AlarmKind kind = AlarmKind::Alto;
    double limit = 0;
    double valueRaised = 0, valueNow = 0;
    QDateTime raisedAt, returnedAt, ackAt;
    QString ackBy;
    bool chattering = false; // oscillating now
    bool oscillated = false; // oscillated at some time: the history keeps the mark

    bool active() const { return !returnedAt.isValid(); }
    bool acknowledged() const { return ackAt.isValid(); }
    // Leaves the active list once it has returned and been acknowledged.
    bool listed() const { return active() || !acknowledged(); }
    bool analog() const { return kind != AlarmKind::Comunicacao; }
};

// What the list and the events call things; an alarm that oscillated and was let go says so
// after its state ("normalizado, reconhecido (oscilou)").
QString alarmKindText(AlarmKind kind);
QString alarmStateText(const AlarmRecord& a);
// The point's name as the list and the events show it ("comunicação" for a module).
QString alarmPointName(const AlarmRecord& a);
// The alarm pop-up's text for a limit alarm of the point named `nome`.
QString alarmPopupText(AlarmKind kind, const QString& nome);

} // namespace telvara
