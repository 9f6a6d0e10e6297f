#pragma once

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "health/ModuleHealth.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace telvara {

class CommandGate;
class PointTable;

// A module as the point table holds it, for the checkout to pick.
struct CheckoutModule {
    QString serial; // the table's "Número"
    QString model;
    QString address;
    int firstRow = 0;
    int rows = 0;
    QString label() const;
};

// The modules registered in the table now, in the table's order. Takes the point-table lock.
std::vector<CheckoutModule> registeredModules(PointTable& table);

enum class CheckoutResult { NotTested, Ok, NoReturn };
QString checkoutResultText(CheckoutResult r);

// Whether an output was found, after the checkout, in the state it was found in before it.
enum class RestoreCheck {
    Pending,
    Confirmed,   // the module reported the state found
    Failed,      // the module reported another state
    Unconfirmed, // the module said nothing (gone, silent, or the panel was closing)
    Untouched,   // never commanded by the checkout, so not commanded back either
};
QString restoreCheckText(RestoreCheck r);

// One way an output is switched: towards `target`, and whether the module reported it.
struct CheckoutDirection {
    QString target; // "ON" or "OFF"
    CheckoutResult result = CheckoutResult::NotTested;
    qint64 answerMs = -1; // from the command to the state reported; -1 when it was not reported
};

struct CheckoutPoint {
    int row = 0;
    QString io;   // the point's number within its module
    QString kind; // "SAIDA DIG", "SAIDA DIGP"
    QString name;
    QString foundRead;      // the read state before the checkout
    QString foundCommanded; // the commanded state before the checkout
    // First away from the state found, then back to it. A pulse output: its pulse seen ON, then
    // seen ending.
    CheckoutDirection away, back;
    CheckoutResult result = CheckoutResult::NotTested;
    QDateTime started;
    QString leftRead; // the read state when the restore was checked
    RestoreCheck restore = RestoreCheck::Pending;

    bool pulse() const;
    // The state the output must be left in: as found; a pulse output OFF, its pulse being over.
    QString expectedLeft() const;
    // The direction towards "ON" or towards "OFF".
    const CheckoutDirection& towards(const QString& state) const;
};

struct InputChange {
    QDateTime at;
    QString io;
    QString name;
    QString from, to;
};

// The commissioning checkout of one module: switches each output away from the state it was
// found in and back (found OFF: ON then OFF; found ON: OFF then ON; a pulse output: one pulse of
// its stored length), one at a time, through the operator's output toggle and command event, and
// waits for the module to report each new state; meanwhile notes every input that changes. At
// the end, and at once when interrupted, every output it switched is commanded back to the state
// it was found in (one it never reached is not commanded at all), and the checkout waits for the
// module to report them so. Driven by step(), which the
// dialog's timer calls a few times a second; each step takes the point-table lock once.
class CommissioningCheckout {
public:
    static constexpr qint64 kAnswerMs = 5000;
    static constexpr int kStepMs = 100;

    enum class Stage { Ready, Switching, Restoring, Done };

    // `onlyRows`: the output rows to check, all of the module's when empty.
    CommissioningCheckout(PointTable& table, CommandGate& commands, ModuleHealth& health,
                          const Clock& clock, CheckoutModule module,
                          std::vector<int> onlyRows = {});

    // Told "verificação iniciada", "verificação interrompida" or "verificação concluída" with a
    // short detail, outside the point-table lock.
    void setAudit(std::function<void(const QString& action, const QString& detail)> audit);
    // Who runs it: the audit rows of its commands name them.
    void setWho(const QString& who) { who_ = who; }
    // Marks a checkout that repeats the failed points of the one started at `first`.
    void setRepeatOf(const QDateTime& first) { repeatOf_ = first; }
    const QDateTime& repeatOf() const { return repeatOf_; }

    const CheckoutModule& module() const { return module_; }
    // The outputs that will be switched, read from the table (under its lock).
    const std::vector<CheckoutPoint>& points() const { return points_; }
    const std::vector<InputChange>& inputChanges() const { return inputs_; }

    void start();
    // Returns true while the checkout runs (switching or checking the restore).
    bool step();
    // Stops switching at once: every output is commanded back to the state it was found in, and
    // the points not done are "não testado". The restore is then checked by the next steps.
    void interrupt();
    // Ends the restore check now: the outputs not yet reported as found are "não conferida".
    void endRestoreCheck();

    Stage stage() const { return stage_; }
    bool running() const { return stage_ == Stage::Switching || stage_ == Stage::Restoring; }
    bool switching() const { return stage_ == Stage::Switching; }
    bool done() const { return stage_ == Stage::Done; }
    bool interrupted() const { return interrupted_; }
    // The point being switched, -1 when none.
    int current() const { return switching() ? index_ : -1; }
    const QDateTime& startedAt() const { return startedAt_; }
    const QDateTime& endedAt() const { return endedAt_; }
    // A command whose event could not be written at once (it waits in the queue), if any.
    const QString& lastError() const { return lastError_; }
    // The output rows whose result is not OK, for a repetition.
    std::vector<int> notOkRows() const;

    struct Counts {
        int ok = 0, noReturn = 0, notTested = 0;
        int restored = 0, restoreFailed = 0, restoreUnconfirmed = 0, untouched = 0;
    };
    Counts counts() const;

private:
    enum class Phase { Away, Back };
    void beginPoint();
    bool beginPhase(Phase phase);
    // Commands `target` ("ON", "OFF" or "PUL") on the row by toggles, under the lock.
    void commandLocked(int row, const QString& target);
    bool goneLocked(int row) const;
    void beginRestore();
    bool stepOnce();
    void stepRestore();
    void watchInputsLocked();
    qint64 framesLocked() const;
    void endPoint(CheckoutPoint& p);
    void finish();
    // Queues the event of the checkout (under the lock) and tells the audit (outside it).
    void tell(const QString& descricao, const QString& action, const QString& detail);
    QString countsText() const;

    PointTable& table_;
    CommandGate& commands_;
    QString who_;
    ModuleHealth& health_;
    const Clock& clock_;
    CheckoutModule module_;
    std::function<void(const QString&, const QString&)> audit_;
    int moduleNumber_ = 0;
    std::vector<CheckoutPoint> points_;
    std::vector<int> inputRows_;
    std::vector<QString> inputStates_;
    std::vector<InputChange> inputs_;
    Stage stage_ = Stage::Ready;
    bool interrupted_ = false;
    int index_ = 0;
    Phase phase_ = Phase::Away;
    QDateTime phaseStart_;
    qint64 phaseFrames_ = 0;
    QDateTime restoreStart_;
    qint64 restoreFrames_ = 0;
    QDateTime startedAt_, endedAt_, repeatOf_;
    QString lastError_;
};

} // namespace telvara
