#pragma once

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "health/ModuleHealth.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace telvara {

class EventLog;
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

struct CheckoutPoint {
    int row = 0;
    QString io;   // the point's number within its module
    QString kind; // "SAIDA DIG", "SAIDA DIGP"
    QString name;
    QString foundRead;      // the read state before the checkout
    QString foundCommanded; // the commanded state before the checkout
    CheckoutResult result = CheckoutResult::NotTested;
    QDateTime started;
    qint64 onAnswerMs = -1; // from the command to the state reported; -1: none
    qint64 offAnswerMs = -1;
};

struct InputChange {
    QDateTime at;
    QString io;
    QString name;
    QString from, to;
};

// The commissioning checkout of one module: switches each output ON and back OFF (a pulse
// output: one pulse of its stored length), one at a time, through the operator's output toggle
// and command event, and waits for the module to report each new state; meanwhile notes every
// input that changes. Outputs are left as they were found, also when interrupted. Driven by
// step(), which the dialog's timer calls a few times a second; each step takes the point-table
// lock once.
class CommissioningCheckout {
public:
    static constexpr qint64 kAnswerMs = 5000;
    static constexpr int kStepMs = 100;

    CommissioningCheckout(PointTable& table, EventLog& log, ModuleHealth& health,
                          const Clock& clock, CheckoutModule module);

    const CheckoutModule& module() const { return module_; }
    // The outputs that will be switched, read from the table (under its lock).
    const std::vector<CheckoutPoint>& points() const { return points_; }
    const std::vector<InputChange>& inputChanges() const { return inputs_; }

    void start();
    // Returns true while the checkout runs.
    bool step();
    // Stops at once: every output goes back to the state it was found in; the points not done are
    // "não testado".
    void interrupt();
    bool running() const { return running_; }
    bool interrupted() const { return interrupted_; }
    // The point being switched, -1 when none.
    int current() const { return running_ ? index_ : -1; }
    const QDateTime& startedAt() const { return startedAt_; }
    // A command whose event could not be written at once (it waits in the queue), if any.
    const QString& lastError() const { return lastError_; }

    // The report: lines under the title, and one row per point, then the inputs seen changing.
    QString title() const;
    QStringList headerLines(const QString& login, const LocaleFormats& formats) const;
    static QStringList columns();
    std::vector<QStringList> rows(const LocaleFormats& formats) const;
    // CSV of the report (shared writer); empty or the reason in Portuguese.
    QString saveCsv(const QString& path, const QString& login, const LocaleFormats& formats) const;

private:
    enum class Phase { On, Off, Pulse };
    bool beginPhase(Phase phase);
    // Commands `target` ("ON", "OFF" or "PUL") on the row by toggles, under the lock.
    void commandLocked(int row, const QString& target);
    void restoreLocked();
    void watchInputsLocked();
    qint64 framesLocked() const;
    void finish();

    PointTable& table_;
    EventLog& log_;
    ModuleHealth& health_;
    const Clock& clock_;
    CheckoutModule module_;
    int moduleNumber_ = 0;
    std::vector<CheckoutPoint> points_;
    std::vector<int> inputRows_;
    std::vector<QString> inputStates_;
    std::vector<InputChange> inputs_;
    bool running_ = false, interrupted_ = false;
    int index_ = 0;
    Phase phase_ = Phase::On;
    QDateTime phaseStart_;
    qint64 phaseFrames_ = 0;
    bool pulseSeenOn_ = false;
    QDateTime startedAt_;
    QString lastError_;
};

} // namespace telvara
