/*
 * Keeps per-module link counters in fixed arrays and turns them into figures for the health window
 * and daily tallies for the store. Each module gets a slot, found by a linear search of a parallel
 * array of module numbers. Frame, refusal, connection and silence events update a slot's lifetime
 * counters, its day counters and its ring histories. Each time-stamped event first calls
 * followDay, so a passed midnight closes the old day into closed_ before today's counts grow.
 * figures computes rates, ages, availabilities and state on demand at one instant, and takeDaily
 * hands out closed days and then today's growth since the previous call. Refusals from an address
 * with no known module go to a small table of unknown addresses, shown as rows with negative
 * module numbers.
 */
#include "health/ModuleHealth.h"

#include <QTimeZone>

#include <algorithm>

namespace telvara {

namespace {

// Midnight of day in the time zone of like, so a day's bounds come from two midnights of that zone
// rather than a fixed 24 hours.
qint64 midnightMs(const QDate& day, const QDateTime& like) {
    return QDateTime(day, QTime(0, 0), like.timeZone()).toMSecsSinceEpoch();
}

// Nothing watched counts as fully available. For example, 30 000 ms heard of 40 000 ms watched
// gives 75.
double percent(qint64 heard, qint64 watched) {
    return watched > 0 ? 100.0 * static_cast<double>(heard) / static_cast<double>(watched) : 100.0;
}

} // namespace

// Refusal::Other, and any value outside the listed cases, fall through to "Outro".
QString refusalText(Refusal kind) {
    switch (kind) {
    case Refusal::BadSerial:
        return QStringLiteral("Número de série inválido");
    case Refusal::BadDigits:
        return QStringLiteral("Valor analógico inválido");
    case Refusal::WrongLength:
        return QStringLiteral("Quadro incompleto");
    case Refusal::UnknownModel:
        return QStringLiteral("Modelo desconhecido");
    case Refusal::TableFull:
        return QStringLiteral("Tabela cheia");
    case Refusal::Other:
        break;
    }
    return QStringLiteral("Outro");
}

// A value outside the four states gives an empty string.
QString stateText(HealthState state) {
    switch (state) {
    case HealthState::Normal:
        return QStringLiteral("Normal");
    case HealthState::Late:
        return QStringLiteral("Atrasado");
    case HealthState::Silent:
        return QStringLiteral("Desconectado");
    case HealthState::NoConnection:
        return QStringLiteral("Sem conexão");
    }
    return {};
}

// Known modules show their serial; rows of unknown addresses (module below 0) show the address
// instead.
QString moduleText(const ModuleFigures& f) {
    if (f.module >= 0)
        return f.serial;
    return QStringLiteral("não identificado (%1)").arg(f.address);
}

// Zero-padded to seven digits, e.g. 4521 gives "0004521"; a longer number is not cut.
QString serialText(int module) {
    return QStringLiteral("%1").arg(module, 7, 10, QLatin1Char('0'));
}

// Whether the clock is the system clock is decided once, from its dynamic type. The day's bounds
// come from the clock's current time.
ModuleHealth::ModuleHealth(const Clock& clock)
    : clock_(clock)
    , systemClock_(dynamic_cast<const SystemClock*>(&clock) != nullptr) {
    const QDateTime now = clock_.now();
    day_ = now.date();
    dayStartMs_ = midnightMs(day_, now);
    dayEndMs_ = midnightMs(day_.addDays(1), now);
    // The reserve fixes how many closed-day tallies can wait for takeDaily; followDay compares
    // against this capacity instead of growing the vector.
    closed_.reserve(2 * kHealthModules);
}

qint64 ModuleHealth::nowMs() const {
    // The system clock's local time costs a time-zone lookup; the frames need only the instant.
    return systemClock_ ? QDateTime::currentMSecsSinceEpoch() : clock_.now().toMSecsSinceEpoch();
}

// Scans only the used_ entries of modules_ and returns null for a module never seen.
const ModuleHealth::Slot* ModuleHealth::find(int module) const {
    for (int i = 0; i < used_; ++i)
        if (modules_[static_cast<std::size_t>(i)] == module)
            return &slots_[static_cast<std::size_t>(i)];
    return nullptr;
}

// Returns the module's slot or claims the next free one, in order of first event. With all
// kHealthModules slots taken, a new module gets null and callers drop its event. No method frees a
// slot.
ModuleHealth::Slot* ModuleHealth::slot(int module) {
    if (const Slot* s = find(module))
        return const_cast<Slot*>(s);
    if (used_ == kHealthModules)
        return nullptr;
    modules_[static_cast<std::size_t>(used_)] = module;
    Slot& s = slots_[static_cast<std::size_t>(used_++)];
    s.module = module;
    return &s;
}

// The open silence is the newest ring entry, pushed by silenceMarked. Its whole length goes to
// silentMs, and only the part after today's midnight goes to daySilentMs. For example, a silence
// from 23:50 closed at 00:10 adds 20 minutes overall and 10 minutes today. Both are clamped at 0
// if the clock went back.
void ModuleHealth::closeSilence(Slot& s, qint64 now) {
    if (!s.silent)
        return;
    s.silent = false;
    SilentPeriod& p = s.silences.newest(0);
    p.lengthMs = std::max<qint64>(0, now - p.startMs);
    s.silentMs += p.lengthMs;
    s.daySilentMs += std::max<qint64>(0, now - std::max(p.startMs, dayStartMs_));
}

void ModuleHealth::frameReceived(int module) {
    Slot* s = slot(module);
    if (!s)
        return;
    const qint64 now = nowMs();
    followDay(now);
    if (s->firstMs < 0)
        s->firstMs = now;
    // The gap that ends a silence is kept out of the usual interval, and so is a time stamp that
    // did not move forward.
    if (s->silent) {
        closeSilence(*s, now);
    } else if (s->lastFrameMs >= 0 && now > s->lastFrameMs) {
        const qint64 interval = now - s->lastFrameMs;
        // Exponential average weighting the new gap by 1/8: usual 1000 ms and a 1800 ms gap give
        // (7000 + 1800) / 8 = 1100.
        s->usualIntervalMs =
            s->usualIntervalMs == 0 ? interval : (7 * s->usualIntervalMs + interval) / 8;
    }
    s->lastFrameMs = now;
    ++s->frames;
    ++s->dayFrames;
    const qint64 second = now / 1000;
    // Bucket by second modulo 60. A bucket still holding an older second, e.g. second 125 found in
    // the bucket wanted for 185, is reset before counting.
    Second& b = s->perSecond[static_cast<std::size_t>(second % 60)];
    if (b.second != second)
        b = {second, 0};
    ++b.count;
}

// An empty address matches nothing. Of several slots at the address, the one heard most lately
// wins. Unlike slot, this lookup never claims a slot.
ModuleHealth::Slot* ModuleHealth::atAddress(const std::string& address) {
    if (address.empty())
        return nullptr;
    Slot* found = nullptr;
    for (int i = 0; i < used_; ++i) {
        Slot& s = slots_[static_cast<std::size_t>(i)];
        if (s.address == address && (!found || s.lastFrameMs > found->lastFrameMs))
            found = &s;
    }
    return found;
}

std::optional<int> ModuleHealth::frameRefused(std::optional<int> module, Refusal kind,
                                              const QString& reason, const std::string& address) {
    Slot* s = module ? slot(*module) : atAddress(address);
    // Every refusal without a slot is counted. Only those that name no module and carry an address
    // get an unknown-address row.
    if (!s) {
        ++unattributed_;
        if (module || address.empty())
            return std::nullopt;
        int i = 0;
        while (i < unknownUsed_ && unknown_[static_cast<std::size_t>(i)].address != address)
            ++i;
        if (i == unknownUsed_) {
            if (unknownUsed_ < kUnidentifiedAddresses) {
                ++unknownUsed_;
            } else { // the address refused least lately makes room
                // All kUnidentifiedAddresses rows are in use: take the one with the smallest
                // lastMs and start it afresh.
                i = 0;
                for (int k = 1; k < kUnidentifiedAddresses; ++k)
                    if (unknown_[static_cast<std::size_t>(k)].lastMs <
                        unknown_[static_cast<std::size_t>(i)].lastMs)
                        i = k;
            }
            unknown_[static_cast<std::size_t>(i)] = Unknown{address, 0, -1, {}, {}};
        }
        Unknown& u = unknown_[static_cast<std::size_t>(i)];
        const qint64 now = nowMs();
        ++u.refused;
        u.lastMs = now;
        u.lastReason = reason;
        u.refusals.push({now, kind, reason});
        return std::nullopt;
    }
    const qint64 now = nowMs();
    followDay(now);
    if (s->firstMs < 0)
        s->firstMs = now;
    ++s->refused;
    ++s->dayRefused;
    s->lastKind = kind;
    // Shared text, no copy: a module that does not fit refuses every frame.
    if (s->lastReason.constData() != reason.constData())
        s->lastReason = reason;
    s->refusals.push({now, kind, reason});
    return s->module;
}

// Sent frames are counted as commands or as answers, by the flag.
void ModuleHealth::frameSent(int module, bool command) {
    Slot* s = slot(module);
    if (!s)
        return;
    ++(command ? s->commands : s->answers);
}

void ModuleHealth::connectionOpened(int module, const std::string& address) {
    Slot* s = slot(module);
    if (!s)
        return;
    // Counts a reconnection only when the module was connected before and none of its connections
    // is open now.
    if (s->everConnected && s->connections == 0)
        ++s->reconnects;
    // An empty address leaves the last known one in place.
    if (!address.empty() && s->address != address)
        s->address = address;
    s->everConnected = true;
    ++s->connections;
}

void ModuleHealth::connectionClosed(int module) {
    // The count stays at zero or above, so an extra close does not make it negative.
    if (Slot* s = slot(module); s && s->connections > 0)
        --s->connections;
}

void ModuleHealth::silenceMarked(int module) {
    Slot* s = slot(module);
    // A repeated mark while the module is already silent changes nothing.
    if (!s || s->silent)
        return;
    const qint64 now = nowMs();
    followDay(now);
    s->silent = true;
    ++s->silentPeriods;
    ++s->daySilentPeriods;
    // The module has been silent since its last frame, not since the supervision noticed.
    const qint64 start = s->lastFrameMs >= 0 ? s->lastFrameMs : now;
    s->silences.push({start, -1});
    if (s->firstMs < 0)
        s->firstMs = start;
}

// Overlap of the time since first heard with today's bounds. For example, first heard at 10:00 and
// now 12:00 gives two hours; first heard yesterday counts from midnight.
qint64 ModuleHealth::watchedTodayMs(const Slot& s, qint64 now) const {
    if (s.firstMs < 0)
        return 0;
    return std::max<qint64>(0, std::min(now, dayEndMs_) - std::max(s.firstMs, dayStartMs_));
}

// Closed silences of today, plus the running one cut to today's bounds.
qint64 ModuleHealth::silentTodayMs(const Slot& s, qint64 now) const {
    qint64 ms = s.daySilentMs;
    if (s.silent) {
        const qint64 start = std::max(s.silences.newest(0).startMs, dayStartMs_);
        ms += std::max<qint64>(0, std::min(now, dayEndMs_) - start);
    }
    return ms;
}

ModuleFigures ModuleHealth::figuresOf(const Slot& s, qint64 now) const {
    ModuleFigures f;
    f.module = s.module;
    f.serial = serialText(s.module);
    f.address = QString::fromStdString(s.address);
    f.connections = s.connections;
    f.frames = s.frames;
    // The last 60 whole seconds, not counting the current partial one.
    const qint64 second = now / 1000;
    qint64 counted = 0;
    for (const Second& b : s.perSecond)
        if (b.second >= second - 60 && b.second < second)
            counted += b.count;
    // Whole seconds only, and no more of them than the module has been heard.
    const qint64 span = s.firstMs < 0 ? 1 : std::clamp<qint64>(second - s.firstMs / 1000, 1, 60);
    f.framesPerSecond = static_cast<double>(counted) / static_cast<double>(span);
    f.ageMs = s.lastFrameMs < 0 ? -1 : std::max<qint64>(0, now - s.lastFrameMs);
    f.usualIntervalMs = s.usualIntervalMs;
    f.answers = s.answers;
    f.commands = s.commands;
    f.refused = s.refused;
    f.lastReason = s.refused ? s.lastReason : QString();
    f.silentPeriods = s.silentPeriods;
    f.reconnects = s.reconnects;
    // Availability since the start uses lifetime silence, including a silence still running.
    const qint64 watched = s.firstMs < 0 ? 0 : std::max<qint64>(0, now - s.firstMs);
    const qint64 silent =
        s.silentMs + (s.silent ? std::max<qint64>(0, now - s.silences.newest(0).startMs) : 0);
    const qint64 heard = std::max<qint64>(0, watched - silent);
    f.secondsHeard = heard / 1000;
    f.availabilityStart = percent(heard, watched);
    const qint64 watchedToday = watchedTodayMs(s, now);
    f.availabilityToday =
        percent(std::max<qint64>(0, watchedToday - silentTodayMs(s, now)), watchedToday);
    // Silent outranks no connection, which outranks late. For example, with a usual interval of
    // 1000 ms, an age of 3001 ms is late. Otherwise the state stays Normal.
    if (s.silent)
        f.state = HealthState::Silent;
    else if (s.connections == 0)
        f.state = HealthState::NoConnection;
    else if (s.usualIntervalMs > 0 && f.ageMs > kLateIntervals * s.usualIntervalMs)
        f.state = HealthState::Late;
    return f;
}

std::vector<ModuleFigures> ModuleHealth::figures() const {
    // One instant for every row, so the rows agree with each other.
    const qint64 now = nowMs();
    std::vector<ModuleFigures> all;
    all.reserve(static_cast<std::size_t>(used_));
    for (int i = 0; i < used_; ++i)
        all.push_back(figuresOf(slots_[static_cast<std::size_t>(i)], now));
    return all;
}

std::optional<ModuleFigures> ModuleHealth::figuresOf(int module) const {
    const Slot* s = find(module);
    if (!s)
        return std::nullopt;
    return figuresOf(*s, nowMs());
}

std::vector<ModuleFigures> ModuleHealth::unidentified() const {
    std::vector<ModuleFigures> all;
    for (int i = 0; i < unknownUsed_; ++i) {
        const Unknown& u = unknown_[static_cast<std::size_t>(i)];
        ModuleFigures f;
        // -1 - i encodes the row's index in unknown_; detail decodes it the same way.
        f.module = -1 - i;
        f.serial = QStringLiteral("não identificado");
        f.address = QString::fromStdString(u.address);
        f.refused = u.refused;
        f.lastReason = u.lastReason;
        f.state = HealthState::NoConnection;
        all.push_back(f);
    }
    return all;
}

ModuleDetail ModuleHealth::detail(int module) const {
    ModuleDetail d;
    // Unknown-address rows have refusals only. A module with no slot gives an empty detail.
    if (module < 0) {
        const int i = -1 - module;
        if (i < unknownUsed_) {
            const Unknown& u = unknown_[static_cast<std::size_t>(i)];
            for (int k = 0; k < u.refusals.size(); ++k)
                d.refusals.push_back(u.refusals.newest(k));
        }
        return d;
    }
    const Slot* s = find(module);
    if (!s)
        return d;
    for (int i = 0; i < s->silences.size(); ++i)
        d.silences.push_back(s->silences.newest(i));
    for (int i = 0; i < s->refusals.size(); ++i)
        d.refusals.push_back(s->refusals.newest(i));
    return d;
}

// Hands out what grew since the last hand-out and then moves the out marks to the totals. Seconds
// are differences of whole seconds: heard 1500 ms and later 2700 ms hand out 1 and then 2 - 1 = 1,
// adding up to 2 s.
void ModuleHealth::handOut(Slot& s, qint64 now, std::vector<DailyTally>& out) {
    const qint64 watched = watchedTodayMs(s, now);
    const qint64 heard = std::max<qint64>(0, watched - silentTodayMs(s, now));
    DailyTally d;
    d.day = day_;
    d.module = s.module;
    d.frames = s.dayFrames - s.outFrames;
    d.refused = s.dayRefused - s.outRefused;
    d.silentPeriods = s.daySilentPeriods - s.outSilentPeriods;
    // Whole seconds of the totals, so that the pieces handed out add up without rounding.
    d.secondsHeard = heard / 1000 - s.outHeardMs / 1000;
    d.secondsWatched = watched / 1000 - s.outWatchedMs / 1000;
    s.outFrames = s.dayFrames;
    s.outRefused = s.dayRefused;
    s.outSilentPeriods = s.daySilentPeriods;
    s.outHeardMs = heard;
    s.outWatchedMs = watched;
    // A slot with nothing to add gives no entry.
    if (d.frames || d.refused || d.silentPeriods || d.secondsHeard || d.secondsWatched)
        out.push_back(d);
}

void ModuleHealth::followDay(qint64 now) {
    // A loop, so several midnights passed at once each close their own day, tallied at that day's
    // end.
    while (now >= dayEndMs_) {
        for (int i = 0; i < used_; ++i) {
            Slot& s = slots_[static_cast<std::size_t>(i)];
            // Beyond the reserve (days passed with nobody taking them) a day is dropped.
            if (closed_.size() + 1 < closed_.capacity())
                handOut(s, dayEndMs_, closed_);
            // The out marks are reset with the day counters, because they measure into today's
            // totals.
            s.dayFrames = s.dayRefused = s.daySilentPeriods = s.daySilentMs = 0;
            s.outFrames = s.outRefused = s.outSilentPeriods = s.outHeardMs = s.outWatchedMs = 0;
            // A silence that goes on into the new day counts there as well.
            if (s.silent)
                ++s.daySilentPeriods;
        }
        // The next day's end is taken in the clock's current zone.
        const QDateTime like = clock_.now();
        day_ = day_.addDays(1);
        dayStartMs_ = dayEndMs_;
        dayEndMs_ = midnightMs(day_.addDays(1), like);
    }
}

std::vector<DailyTally> ModuleHealth::takeDaily() {
    const qint64 now = nowMs();
    followDay(now);
    // Closed days come first, then today's growth up to now.
    std::vector<DailyTally> out = std::move(closed_);
    closed_ = {};
    // Reserved again, so the next midnight's closing does not allocate.
    closed_.reserve(2 * kHealthModules);
    for (int i = 0; i < used_; ++i)
        handOut(slots_[static_cast<std::size_t>(i)], now, out);
    return out;
}

} // namespace telvara
