#pragma once

#include "alarms/AlarmEngine.h"
#include "alarms/AlarmStore.h"
#include "core/Clock.h"
#include "core/Login.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace telvara {

class AuditTrail;
class PointTable;

// The alarm list as the windows and the main window's alarm timer see it: the rules, their store
// and their options. Windows acknowledge and silence here; the timer step feeds it.
class AlarmCenter {
public:
    explicit AlarmCenter(const Clock& clock, std::function<QString()> login = &workstationLogin);
    ~AlarmCenter();

    // Changes of the options go to the audit trail.
    void setAudit(AuditTrail* audit) { audit_ = audit; }

    // Opens the store beside the panel's tables, loads the options and the alarms still listed.
    // Throws DatabaseError.
    void open(const QString& databasePath);
    bool isOpen() const { return store_ != nullptr; }
    QString databasePath() const { return store_ ? store_->path() : QString(); }

    std::vector<AlarmRecord> listed() const { return engine_.listed(); }
    int unacknowledged() const { return engine_.unacknowledged(); }
    int unacknowledgedLimits() const { return engine_.unacknowledgedLimits(); }
    quint64 revision() const { return engine_.revision(); }
    void acknowledge(const std::vector<qint64>& ids);
    void acknowledgeAll();
    void silence() { engine_.silence(); }
    bool silenced() const { return engine_.silenced(); }

    bool soundRepeat() const { return soundRepeat_; }
    // Stored at once; throws DatabaseError and then changes nothing.
    void setSoundRepeat(bool on);
    // "Alarme" / "NORMALIZADO" events at each return to normal; off by default, so that the event
    // log holds only the events it always held. Stored at once, like the repeat.
    bool returnEvents() const { return engine_.returnEvents(); }
    void setReturnEvents(bool on);
    ChannelOptions options(const QString& serial, const QString& io) const {
        return engine_.options(serial, io);
    }
    void setOptions(const QString& serial, const QString& io, ChannelOptions options);

    // One step of the main window's alarm timer: takes the analog values and the modules' states
    // from the point table, applies the rules, marks the channels' rows ("ALARME", "Conectado"),
    // hands the events to the event log's queue and stores what changed within the step's time.
    // Returns the alarm pop-up's text when the rules announce an alarm (empty when none). Throws
    // DatabaseError when the store fails (what it did not take waits for the next step); the
    // rows, the events and the announcement are done before.
    QString step(PointTable& table);
    // After a step: whether "notify.wav" is due again with the repeat on. `played` says the
    // pop-up has just played it, from which the repeat counts.
    bool soundDue(bool played);

    // Shut-down: a last step, then what the store still waits for, trying a busy file for up to
    // `limit`. Throws DatabaseError when the file does not take it.
    void flush(PointTable& table, std::chrono::milliseconds limit = std::chrono::seconds(3));

    // How many times the repeat asked for the sound.
    int repeatedSounds() const { return repeatedSounds_; }

    AlarmEngine& engine() { return engine_; }
    AlarmStore* store() { return store_.get(); }

private:
    void applyMarks(PointTable& table, const std::vector<RowMark>& marks);
    void auditOption(const QString& acao, const QString& ponto, const QString& detalhe);

    const Clock& clock_;
    std::function<QString()> login_;
    AlarmEngine engine_;
    std::unique_ptr<AlarmStore> store_;
    AuditTrail* audit_ = nullptr;
    bool soundRepeat_ = false;
    int steps_ = 0;
    int repeatedSounds_ = 0;
};

} // namespace telvara
