#pragma once

#include "alarms/AlarmRecord.h"
#include "points/PendingItems.h"

#include <QDateTime>
#include <QString>

#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace telvara {

// Raises this many times within kChatterWindowSecs make an alarm oscillate.
inline constexpr int kChatterRaises = 5;
inline constexpr qint64 kChatterWindowSecs = 60;
// An oscillating alarm is let go after staying normal this long.
inline constexpr qint64 kChatterQuietSecs = 60;
inline constexpr qint64 kSoundRepeatSecs = 5;

// Per analog channel: how far back inside its limit a value must come to return to normal, and
// how long it must stay outside before the alarm is raised.
struct ChannelOptions {
    double deadband = 0;
    int onDelaySecs = 0;
    bool operator==(const ChannelOptions&) const = default;
};

// What the rules decided for a channel's row in the point table, in the order decided.
struct RowMark {
    enum class What {
        // An alarm raised by the rules while the value is outside its limit: the row shows
        // "ALARME" and, when it did not, the "ALARM" / "Acionado" event is handed to the log.
        Alarm,
        // Channel 1 with no alarm raised: its row goes back to "Conectado", so that its next
        // alarm is handed off again.
        Clear,
    };
    What what = What::Alarm;
    QString serial, ip, io, nome;
    QDateTime at;
};

// The alarm list's rules, without a database or a window: sources (each limit of each analog
// channel, each module's communication), their states, acknowledgement, chattering and the
// repeated sound. Times come with the inputs, so tests drive it with any clock.
class AlarmEngine {
public:
    // The records still listed as active, taken from the store at start; ids continue after
    // `lastId`. An active one keeps its source in alarm until a value or the module's next pass
    // says otherwise.
    void restore(const std::vector<AlarmRecord>& listed, qint64 lastId);

    void setOptions(const QString& serial, const QString& io, ChannelOptions options);
    // Each return to normal is an "Alarme" / "NORMALIZADO" event too; off unless set.
    void setReturnEvents(bool on) { returnEvents_ = on; }
    bool returnEvents() const { return returnEvents_; }
    ChannelOptions options(const QString& serial, const QString& io) const;

    // One analog value: its high and low alarms.
    void reading(const AnalogReading& r);
    // One supervision pass's view of a module: silent or heard.
    void moduleSeen(const QString& serial, const QString& ip, bool silent, const QDateTime& now);
    // Raises the alarms whose on-delay has run out and lets go the oscillating ones that stayed
    // normal long enough.
    void tick(const QDateTime& now);

    // Acknowledges the listed alarms `ids` (those already acknowledged are left as they are);
    // returns how many changed.
    int acknowledge(const std::vector<qint64>& ids, const QString& user, const QDateTime& now);
    int acknowledgeAll(const QString& user, const QDateTime& now);
    // Stops the repeated sound until a new alarm; acknowledges nothing.
    void silence() { silenced_ = true; }
    bool silenced() const { return silenced_; }
    // With the repeat on: true when "notify.wav" is due (at once for a new alarm, then every
    // kSoundRepeatSecs while an alarm is unacknowledged and the sound not silenced); it then
    // counts from now.
    bool soundDue(const QDateTime& now, bool repeatOn);
    // The pop-up played the sound at `now`: the repeat counts from there.
    void soundPlayed(const QDateTime& now) { lastSound_ = now; }

    // Listed alarms (active, or returned and not acknowledged), newest first.
    std::vector<AlarmRecord> listed() const;
    int unacknowledged() const;
    // Of those, the analog limits' alone: what the alarm pop-up announces.
    int unacknowledgedLimits() const;
    // Grows with every change of the list; a window repaints when it moved.
    quint64 revision() const { return revision_; }

    // What happened since the last take: events for the event log, records for the store.
    std::vector<PendingEvent> takeEvents();
    std::vector<AlarmRecord> takeChanged();
    // The marks for the channels' rows, in order.
    std::vector<RowMark> takeMarks();
    // The alarm pop-up's text ("Alarme alto em ..."), when a limit alarm raised and not
    // acknowledged is outside its limit since the last take (the latest wins; empty when none).
    // An acknowledged, oscillating or delayed alarm announces nothing.
    QString takeAnnouncement();

private:
    using Key = std::tuple<QString, QString, AlarmKind>; // serial, io, kind
    struct Source {
        bool inAlarm = false;
        QDateTime conditionSince; // outside the limit, waiting for the on-delay
        QDateTime normalSince;    // oscillating and back inside
        std::deque<QDateTime> raises;
        bool chattering = false;
        int channel = 0;    // of an analog source, from 1
        qint64 current = 0; // the open record
        AlarmRecord last;   // what raising now would record
    };

    // One side of a channel: `outside` raises, `inside` returns. Returns its source, if any.
    Source* side(const AnalogReading& r, AlarmKind kind, bool outside, bool inside, double limit);
    // A limit alarm raised (not oscillating) whose value is outside: its row and the pop-up.
    void outsideRaised(Source& s, const QDateTime& at);
    bool announcing(const Source& s) const;
    void raise(Source& s, const QDateTime& at);
    void returned(Source& s, const QDateTime& at);
    void changed(qint64 id);
    PendingEvent event(const AlarmRecord& a, const QString& descricao, const QString& acao) const;
    PendingEvent returnEvent(const AlarmRecord& a) const;

    std::map<Key, Source> sources_;
    std::map<qint64, AlarmRecord> listed_;
    std::map<std::pair<QString, QString>, ChannelOptions> options_;
    std::vector<PendingEvent> events_;
    std::vector<RowMark> marks_;
    QString announcement_;
    std::set<qint64> changed_;
    std::vector<AlarmRecord> closed_; // left the list, not yet taken by the store
    qint64 lastId_ = 0;
    quint64 revision_ = 0;
    bool silenced_ = false;
    bool returnEvents_ = false;
    QDateTime lastSound_;
};

} // namespace telvara
