/*
 * Tracks alarms per source, keyed by serial, io and kind. Analog readings drive the low and high
 * sources, and module presence drives a communication source keyed with an empty io. Each source
 * holds its open record's id in `current` (0 when none), the start of its on-delay and its recent
 * raise times for detecting oscillation. Records live in listed_ by id. Every change passes
 * through changed(), which bumps the revision and then queues the id for the store or moves a
 * record no longer listed to closed_. Callers drain events, row marks, the announcement and
 * changed records with the take methods, each of which empties its buffer.
 */
#include "alarms/AlarmEngine.h"

#include <algorithm>

namespace telvara {

// Comunicacao, like any value not handled in the switch, falls through to the "comunicação" text.
QString alarmKindText(AlarmKind kind) {
    switch (kind) {
    case AlarmKind::Alto:
        return QStringLiteral("alto");
    case AlarmKind::Baixo:
        return QStringLiteral("baixo");
    case AlarmKind::Comunicacao:
        break;
    }
    return QStringLiteral("comunicação");
}

QString alarmStateText(const AlarmRecord& a) {
    // Oscillating overrides every other state; a record that oscillated before gets the suffix
    // instead.
    if (a.chattering)
        return QStringLiteral("oscilando");
    QString state;
    if (a.active())
        state = a.acknowledged() ? QStringLiteral("ativo, reconhecido")
                                 : QStringLiteral("ativo, não reconhecido");
    else
        state = a.acknowledged() ? QStringLiteral("normalizado, reconhecido")
                                 : QStringLiteral("normalizado, não reconhecido");
    return a.oscillated ? state + QStringLiteral(" (oscilou)") : state;
}

QString alarmPointName(const AlarmRecord& a) {
    return a.analog() ? a.nome : QStringLiteral("comunicação");
}

// Only Baixo gets the low text; Alto and Comunicacao both give the high one.
QString alarmPopupText(AlarmKind kind, const QString& nome) {
    return (kind == AlarmKind::Baixo ? QStringLiteral("Alarme baixo em ")
                                     : QStringLiteral("Alarme alto em ")) +
           nome + QStringLiteral(" ! ");
}

void AlarmEngine::restore(const std::vector<AlarmRecord>& listed, qint64 lastId) {
    // lastId_ never goes down: it is the largest of its own value, the stored last id and every
    // restored id, so new ids do not reuse old ones.
    lastId_ = std::max(lastId_, lastId);
    for (const AlarmRecord& a : listed) {
        lastId_ = std::max(lastId_, a.id);
        listed_[a.id] = a;
        // Only active records get a source back; inactive ones stay in the list alone until
        // acknowledged or otherwise closed.
        if (!a.active())
            continue;
        Source& s = sources_[{a.serial, a.io, a.kind}];
        s.inAlarm = true;
        s.current = a.id;
        s.last = a;
        s.chattering = a.chattering;
    }
    ++revision_;
}

void AlarmEngine::setOptions(const QString& serial, const QString& io, ChannelOptions options) {
    // Default options are never stored: setting them erases the entry, and options() returns the
    // defaults for a missing key.
    if (options == ChannelOptions{})
        options_.erase({serial, io});
    else
        options_[{serial, io}] = options;
}

ChannelOptions AlarmEngine::options(const QString& serial, const QString& io) const {
    const auto it = options_.find({serial, io});
    return it == options_.end() ? ChannelOptions{} : it->second;
}

void AlarmEngine::reading(const AnalogReading& r) {
    const double band = options(r.serial, r.io).deadband;
    // A limit of 0 means no limit on that side. With alMin 10 and a band of 2, a value of 9 is
    // low, but an active low alarm returns only at 12 or more, so values from 10 to 12 keep it
    // raised.
    const bool low = r.alMin != 0 && r.alMin > r.value;
    const bool high = r.alMax != 0 && r.value > r.alMax;
    // The low side first: when both hold, the high one's text wins, as on the link's pop-up.
    Source* baixo =
        side(r, AlarmKind::Baixo, low, r.alMin == 0 || r.value >= r.alMin + band, r.alMin);
    Source* alto =
        side(r, AlarmKind::Alto, high, r.alMax == 0 || r.value <= r.alMax - band, r.alMax);
    bool raisedOutside = false;
    // Only a source that is in alarm, outside its limit now and not oscillating counts. When both
    // sides qualify, alto's text overwrites baixo's announcement.
    for (const auto& [s, outside] : {std::pair{baixo, low}, std::pair{alto, high}}) {
        if (s == nullptr || !outside || !s->inAlarm || s->chattering)
            continue;
        raisedOutside = true;
        if (announcing(*s))
            announcement_ = alarmPopupText(s->last.kind, r.nome);
    }
    if (raisedOutside) {
        marks_.push_back({RowMark::What::Alarm, r.serial, r.ip, r.io, r.nome, r.at});
        return;
    }
    const bool raised = (baixo && baixo->inAlarm) || (alto && alto->inAlarm);
    // A channel is cleared only on channel 1 and only when neither side is in alarm; other
    // channels keep their row as marked.
    if (r.channel == 1 && !raised)
        marks_.push_back({RowMark::What::Clear, r.serial, r.ip, r.io, r.nome, r.at});
}

// A source is created only on its first reading outside the limit. After that, every reading
// refreshes its snapshot, so a later raise copies the newest values. The open record is updated
// and marked changed only when its value or name differs.
AlarmEngine::Source* AlarmEngine::side(const AnalogReading& r, AlarmKind kind, bool outside,
                                       bool inside, double limit) {
    const Key key{r.serial, r.io, kind};
    auto it = sources_.find(key);
    if (it == sources_.end()) {
        if (!outside)
            return nullptr; // a source is kept from its first excursion on
        it = sources_.emplace(key, Source{}).first;
    }
    Source& s = it->second;
    s.channel = r.channel;
    s.last.serial = r.serial;
    s.last.ip = r.ip;
    s.last.io = r.io;
    s.last.nome = r.nome;
    s.last.kind = kind;
    s.last.limit = limit;
    s.last.valueNow = r.value;
    if (s.current != 0) {
        AlarmRecord& a = listed_.at(s.current);
        if (a.valueNow != r.value || a.nome != r.nome) {
            a.valueNow = r.value;
            a.nome = r.nome;
            changed(a.id);
        }
    }
    // While not in alarm, a reading back inside restarts the on-delay. With a delay of 0, the
    // first reading outside raises at once. With 5, a first reading outside at t=0 starts the
    // count and one at t=5 raises. Once in alarm, only a reading past the band returns it.
    if (!s.inAlarm) {
        if (!outside) {
            s.conditionSince = {};
            return &s;
        }
        if (!s.conditionSince.isValid())
            s.conditionSince = r.at;
        const int delay = options(r.serial, r.io).onDelaySecs;
        if (s.conditionSince.secsTo(r.at) >= delay)
            raise(s, r.at);
        return &s;
    }
    if (inside)
        returned(s, r.at);
    return &s;
}

bool AlarmEngine::announcing(const Source& s) const {
    // Announces only for an open, non-oscillating, unacknowledged record.
    if (s.current == 0 || s.chattering)
        return false;
    const auto it = listed_.find(s.current);
    return it != listed_.end() && !it->second.acknowledged();
}

// The on-delay ran out between two readings: the value was outside at the last one.
void AlarmEngine::outsideRaised(Source& s, const QDateTime& at) {
    // Communication sources never give a mark or pop-up here.
    if (s.chattering || s.last.kind == AlarmKind::Comunicacao)
        return;
    if (announcing(s))
        announcement_ = alarmPopupText(s.last.kind, s.last.nome);
    marks_.push_back({RowMark::What::Alarm, s.last.serial, s.last.ip, s.last.io, s.last.nome, at});
}

void AlarmEngine::moduleSeen(const QString& serial, const QString& ip, bool silent,
                             const QDateTime& now) {
    const Key key{serial, QString(), AlarmKind::Comunicacao};
    auto it = sources_.find(key);
    // A module's source is created only once the module is first seen silent; silence raises once,
    // and the next non-silent sighting returns it.
    if (it == sources_.end()) {
        if (!silent)
            return;
        it = sources_.emplace(key, Source{}).first;
    }
    Source& s = it->second;
    s.last.serial = serial;
    s.last.ip = ip;
    s.last.kind = AlarmKind::Comunicacao;
    if (silent && !s.inAlarm)
        raise(s, now);
    else if (!silent && s.inAlarm)
        returned(s, now);
}

void AlarmEngine::raise(Source& s, const QDateTime& at) {
    s.inAlarm = true;
    s.conditionSince = {};
    s.normalSince = {};
    // Only raises within kChatterWindowSecs of this one are kept. When they reach kChatterRaises,
    // the new record opens as oscillating.
    s.raises.push_back(at);
    while (!s.raises.empty() && s.raises.front().secsTo(at) >= kChatterWindowSecs)
        s.raises.pop_front();
    // While oscillating with a record open, a new raise only adds to the window: no new record,
    // event or sound.
    if (s.chattering && s.current != 0)
        return; // the oscillating record stays open, quietly
    AlarmRecord a = s.last;
    a.id = ++lastId_;
    a.valueRaised = a.valueNow;
    a.raisedAt = at;
    a.returnedAt = {};
    a.ackAt = {};
    a.ackBy.clear();
    a.chattering = static_cast<int>(s.raises.size()) >= kChatterRaises;
    a.oscillated = a.chattering;
    s.current = a.id;
    listed_[a.id] = a;
    changed(a.id);
    if (a.chattering) {
        s.chattering = true;
        events_.push_back(event(a, QStringLiteral("OSCILANDO"), QStringLiteral("Oscilando")));
        return;
    }
    // A new alarm ends a silence and is sounded at once.
    silenced_ = false;
    lastSound_ = {};
}

void AlarmEngine::returned(Source& s, const QDateTime& at) {
    s.inAlarm = false;
    s.conditionSince = {};
    // An oscillating source only notes when it went normal; its record stays open until tick sees
    // a long enough quiet period.
    if (s.chattering) {
        s.normalSince = at;
        return;
    }
    if (s.current == 0)
        return;
    AlarmRecord& a = listed_.at(s.current);
    a.returnedAt = at;
    s.current = 0;
    if (returnEvents_)
        events_.push_back(returnEvent(a));
    changed(a.id);
}

// On-delays are checked against `now` as well as readings, so an alarm raises on time even if no
// reading follows.
void AlarmEngine::tick(const QDateTime& now) {
    for (auto& [key, s] : sources_) {
        if (!s.inAlarm && s.conditionSince.isValid() &&
            s.conditionSince.secsTo(now) >=
                options(std::get<0>(key), std::get<1>(key)).onDelaySecs) {
            raise(s, now);
            outsideRaised(s, now);
        }
        // Oscillation ends after kChatterQuietSecs normal. The record closes with the moment it
        // went normal as its return, keeping oscillated true.
        if (s.chattering && !s.inAlarm && s.normalSince.isValid() &&
            s.normalSince.secsTo(now) >= kChatterQuietSecs) {
            s.chattering = false;
            s.raises.clear();
            if (s.current != 0) {
                AlarmRecord& a = listed_.at(s.current);
                a.chattering = false;
                a.oscillated = true;
                a.returnedAt = s.normalSince;
                if (returnEvents_)
                    events_.push_back(returnEvent(a));
                changed(a.id);
                s.current = 0;
            }
            s.normalSince = {};
        }
    }
}

int AlarmEngine::acknowledge(const std::vector<qint64>& ids, const QString& user,
                             const QDateTime& now) {
    int n = 0;
    for (qint64 id : ids) {
        const auto it = listed_.find(id);
        // Unknown or already acknowledged ids are skipped, so the result counts only new
        // acknowledgements, each with its own RECONHECIDO event.
        if (it == listed_.end() || it->second.acknowledged())
            continue;
        AlarmRecord& a = it->second;
        a.ackAt = now;
        a.ackBy = user;
        events_.push_back(event(a, QStringLiteral("RECONHECIDO"), QStringLiteral("Reconhecido")));
        changed(id);
        ++n;
    }
    return n;
}

int AlarmEngine::acknowledgeAll(const QString& user, const QDateTime& now) {
    // The ids are collected first because acknowledge calls changed(), which can erase entries
    // from listed_.
    std::vector<qint64> ids;
    for (const auto& [id, a] : listed_)
        ids.push_back(id);
    return acknowledge(ids, user, now);
}

bool AlarmEngine::soundDue(const QDateTime& now, bool repeatOn) {
    // Nothing is due without the repeat, while silenced or with every alarm acknowledged.
    // Otherwise it is due at most once per kSoundRepeatSecs; an invalid lastSound_ means due now.
    if (!repeatOn || silenced_ || unacknowledged() == 0)
        return false;
    if (lastSound_.isValid() && lastSound_.secsTo(now) < kSoundRepeatSecs)
        return false;
    lastSound_ = now;
    return true;
}

std::vector<AlarmRecord> AlarmEngine::listed() const {
    std::vector<AlarmRecord> out;
    out.reserve(listed_.size());
    // Newest first: ids grow with each raise, and the map is walked from its highest id down.
    for (auto it = listed_.rbegin(); it != listed_.rend(); ++it)
        out.push_back(it->second);
    return out;
}

int AlarmEngine::unacknowledged() const {
    return static_cast<int>(std::count_if(listed_.begin(), listed_.end(),
                                          [](const auto& p) { return !p.second.acknowledged(); }));
}

int AlarmEngine::unacknowledgedLimits() const {
    return static_cast<int>(std::count_if(listed_.begin(), listed_.end(), [](const auto& p) {
        return p.second.analog() && !p.second.acknowledged();
    }));
}

std::vector<PendingEvent> AlarmEngine::takeEvents() {
    std::vector<PendingEvent> out;
    out.swap(events_);
    return out;
}

std::vector<RowMark> AlarmEngine::takeMarks() {
    std::vector<RowMark> out;
    out.swap(marks_);
    return out;
}

QString AlarmEngine::takeAnnouncement() {
    QString out;
    out.swap(announcement_);
    return out;
}

// Records that left the list come first, then those still listed; ids erased since their change
// are skipped.
std::vector<AlarmRecord> AlarmEngine::takeChanged() {
    std::vector<AlarmRecord> out;
    out.swap(closed_);
    for (qint64 id : changed_)
        if (const auto it = listed_.find(id); it != listed_.end())
            out.push_back(it->second);
    changed_.clear();
    return out;
}

void AlarmEngine::changed(qint64 id) {
    ++revision_;
    const auto it = listed_.find(id);
    // A record whose listed() is now false moves to closed_ and leaves listed_ and changed_, so
    // takeChanged hands it over exactly once.
    if (it != listed_.end() && !it->second.listed()) {
        closed_.push_back(it->second);
        listed_.erase(it);
        changed_.erase(id);
        return;
    }
    changed_.insert(id);
}

// Stamped with the moment of the return, not of the step that saw it.
PendingEvent AlarmEngine::returnEvent(const AlarmRecord& a) const {
    PendingEvent e = event(a, QStringLiteral("NORMALIZADO"), QStringLiteral("Normalizado"));
    e.raisedAt = a.returnedAt;
    return e;
}

PendingEvent AlarmEngine::event(const AlarmRecord& a, const QString& descricao,
                                const QString& acao) const {
    // Communication records take "comunicação" as the point name instead of their nome.
    PendingEvent e{QStringLiteral("Alarme"), descricao, a.ip, a.serial, acao,
                   alarmPointName(a),        a.io};
    return e;
}

} // namespace telvara
