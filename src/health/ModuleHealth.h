#pragma once

#include "core/Clock.h"
#include "link/LinkTally.h"

#include <QDate>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvara {

// A ring of the last N items, kept in place: pushing never allocates.
template <typename T, int N> class LastItems {
public:
    void push(const T& item) {
        items_[static_cast<std::size_t>(next_)] = item;
        next_ = (next_ + 1) % N;
        count_ = count_ < N ? count_ + 1 : N;
    }
    int size() const { return count_; }
    // 0 is the newest.
    const T& newest(int i) const {
        return items_[static_cast<std::size_t>((next_ - 1 - i + 2 * N) % N)];
    }
    T& newest(int i) { return items_[static_cast<std::size_t>((next_ - 1 - i + 2 * N) % N)]; }

private:
    std::array<T, N> items_{};
    int next_ = 0, count_ = 0;
};

inline constexpr int kHealthModules = 128;
inline constexpr int kHealthHistory = 20;
// A module not heard for this many of its usual frame intervals is late.
inline constexpr int kLateIntervals = 3;

// A time the supervision found a module silent: from the module's last frame before it to its
// next frame (lengthMs -1 while it lasts).
struct SilentPeriod {
    qint64 startMs = 0;
    qint64 lengthMs = -1;
};

struct RefusalRecord {
    qint64 atMs = 0;
    Refusal kind = Refusal::Other;
    QString reason;
};

// What the modules of one day did, counted since the last time it was handed out.
struct DailyTally {
    QDate day;
    int module = 0;
    qint64 frames = 0;
    qint64 refused = 0;
    qint64 silentPeriods = 0;
    qint64 secondsHeard = 0;
    qint64 secondsWatched = 0;
};

enum class HealthState { Normal, Late, Silent, NoConnection };

// One module's figures at one moment, as the health window shows them.
struct ModuleFigures {
    int module = 0;  // below 0: refusals from an address no module is known at
    QString serial;  // seven digits, as the table's "Número" shows it; "não identificado"
    QString address; // the module's last known address; the refusals' address when unknown
    int connections = 0;
    qint64 frames = 0;
    double framesPerSecond = 0;
    qint64 ageMs = -1; // since the last frame; -1 when none came
    qint64 usualIntervalMs = 0;
    qint64 answers = 0;
    qint64 commands = 0;
    qint64 refused = 0;
    QString lastReason;
    qint64 silentPeriods = 0;
    qint64 reconnects = 0;
    qint64 secondsHeard = 0;
    double availabilityStart = 100; // %
    double availabilityToday = 100; // %
    HealthState state = HealthState::Normal;
};

struct ModuleDetail {
    std::vector<SilentPeriod> silences;  // newest first
    std::vector<RefusalRecord> refusals; // newest first
};

QString refusalText(Refusal kind);
QString stateText(HealthState state);
// What the health window's "Módulo" column shows of a row.
QString moduleText(const ModuleFigures& f);
inline constexpr int kUnidentifiedAddresses = 16;
// The module's serial number as the table shows it: seven digits.
QString serialText(int module);

// Per-module health counters, kept by the link under the point-table lock (every member function
// is called with it held). Fixed slots: a frame never allocates.
class ModuleHealth final : public LinkTally {
public:
    // The clock gives the day's midnight and, unless it is the system clock, every time stamp.
    explicit ModuleHealth(const Clock& clock);

    void frameReceived(int module) override;
    // A refusal that names no module goes to the module last known at its address (the one
    // heard most lately, when several share it), else to the address's row "não identificado".
    std::optional<int> frameRefused(std::optional<int> module, Refusal kind, const QString& reason,
                                    const std::string& address = {}) override;
    void frameSent(int module, bool command) override;
    // A connection opened while another of the module's is still open is a parallel one; only
    // one opened after the module's last closed is a reconnection.
    void connectionOpened(int module, const std::string& address = {}) override;
    void connectionClosed(int module) override;
    // The supervision found the module silent; the period ends at its next frame.
    void silenceMarked(int module);

    // The figures of every module known, in the order they were first heard.
    std::vector<ModuleFigures> figures() const;
    std::optional<ModuleFigures> figuresOf(int module) const;
    ModuleDetail detail(int module) const;
    // Refusals of frames that named no module and came on a connection that had not spoken,
    // from an address no module is known at: in all, and per address (newest addresses kept).
    qint64 unattributedRefusals() const { return unattributed_; }
    std::vector<ModuleFigures> unidentified() const;

    // What each module did since the last call, per day: a day that ended since then is closed
    // (its own entry), today's entry holds what is counted so far. Modules with nothing to add
    // are left out.
    std::vector<DailyTally> takeDaily();

    qint64 nowMs() const;

private:
    struct Second {
        qint64 second = -1;
        std::uint32_t count = 0;
    };
    struct Slot {
        int module = 0;
        int connections = 0;
        bool everConnected = false;
        qint64 frames = 0, answers = 0, commands = 0, refused = 0, reconnects = 0;
        qint64 firstMs = -1, lastFrameMs = -1, usualIntervalMs = 0;
        std::array<Second, 60> perSecond{};
        Refusal lastKind = Refusal::Other;
        QString lastReason;
        std::string address;
        bool silent = false;
        qint64 silentPeriods = 0, silentMs = 0; // closed periods since start
        LastItems<SilentPeriod, kHealthHistory> silences;
        LastItems<RefusalRecord, kHealthHistory> refusals;
        // Today, since the day began or the module was first heard.
        qint64 dayFrames = 0, dayRefused = 0, daySilentPeriods = 0, daySilentMs = 0;
        // What takeDaily handed out of today already.
        qint64 outFrames = 0, outRefused = 0, outSilentPeriods = 0, outHeardMs = 0,
               outWatchedMs = 0;
    };

    struct Unknown {
        std::string address;
        qint64 refused = 0, lastMs = -1;
        QString lastReason;
        LastItems<RefusalRecord, kHealthHistory> refusals;
    };

    Slot* slot(int module);
    Slot* atAddress(const std::string& address);
    const Slot* find(int module) const;
    void closeSilence(Slot& s, qint64 now);
    // Today's watched and silent time of s up to now.
    qint64 watchedTodayMs(const Slot& s, qint64 now) const;
    qint64 silentTodayMs(const Slot& s, qint64 now) const;
    ModuleFigures figuresOf(const Slot& s, qint64 now) const;
    // Begins a new day when midnight has passed, closing the old one into closed_ (reserved
    // ahead: the frame that crosses midnight does not allocate either).
    void followDay(qint64 now);
    void handOut(Slot& s, qint64 now, std::vector<DailyTally>& out);

    const Clock& clock_;
    bool systemClock_;
    std::array<Slot, kHealthModules> slots_{};
    // The slots' modules side by side: a frame's search reads one or two cache lines, not a
    // line of every slot.
    std::array<int, kHealthModules> modules_{};
    int used_ = 0;
    qint64 unattributed_ = 0;
    std::array<Unknown, kUnidentifiedAddresses> unknown_{};
    int unknownUsed_ = 0;
    std::vector<DailyTally> closed_;
    QDate day_;
    qint64 dayStartMs_ = 0, dayEndMs_ = 0;
};

} // namespace telvara
