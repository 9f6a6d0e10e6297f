/*
 * Runs the commissioning checkout of one module's outputs against the shared point table, and
 * gives the module list and result texts the checkout shows. The constructor reads the module's
 * output and input rows from the table. start() hands control to beginPoint and beginPhase, and
 * each step() runs stepOnce. stepOnce judges the current phase by the read state and the module's
 * frame count, then moves on to the back phase, the next point or the restore stage. In the
 * restore stage, stepRestore grades each commanded output until finish(), and interrupt() cuts
 * switching short into that same restore. Table cells are read and commands sent only inside
 * blocks that hold the table's lock.
 */
#include "health/CommissioningCheckout.h"

#include "core/IntText.h"
#include "link/CommandFrames.h"
#include "operator/CommandGate.h"
#include "points/PointTable.h"

#include <algorithm>

namespace telvara {

namespace {

const QString kOn = QStringLiteral("ON");
const QString kOff = QStringLiteral("OFF");
const QString kPul = QStringLiteral("PUL");
const QString kOutput = QStringLiteral("SAIDA DIG");
const QString kPulseOutput = QStringLiteral("SAIDA DIGP");

// Only this type is watched as an input; the constructor ignores any other type that is not an
// output.
bool isInput(const QString& tipo) {
    return tipo == QStringLiteral("ENTRADA DIG");
}

} // namespace

// Gives "serial - model - address", which names the module in the checkout's events and in the
// audit detail.
QString CheckoutModule::label() const {
    return QStringLiteral("%1 - %2 - %3").arg(serial, model, address);
}

// Groups consecutive rows with the same serial into one module. Example: rows 0–2 with serial "12"
// and row 3 with "15" give {firstRow 0, rows 3} and {firstRow 3, rows 1}. A later row with "12"
// again starts a third entry instead of extending the first.
std::vector<CheckoutModule> registeredModules(PointTable& table) {
    auto lock = table.lock();
    std::vector<CheckoutModule> out;
    for (int r = 0; r < table.Total_disp; ++r) {
        const QString& serial = table.cell(col::Numero, r);
        if (!out.empty() && out.back().serial == serial &&
            out.back().firstRow + out.back().rows == r) {
            ++out.back().rows;
            continue;
        }
        out.push_back({serial, table.cell(col::Modelo, r), table.cell(col::IP, r), r, 1});
    }
    return out;
}

// NotTested falls through to the text after the switch, and so does any value outside the enum.
QString checkoutResultText(CheckoutResult r) {
    switch (r) {
    case CheckoutResult::Ok:
        return QStringLiteral("OK");
    case CheckoutResult::NoReturn:
        return QStringLiteral("sem retorno");
    case CheckoutResult::NotTested:
        break;
    }
    return QStringLiteral("não testado");
}

// Pending gives an empty text, so a point whose restore is still being checked shows nothing.
QString restoreCheckText(RestoreCheck r) {
    switch (r) {
    case RestoreCheck::Confirmed:
        return QStringLiteral("conferida");
    case RestoreCheck::Failed:
        return QStringLiteral("FALHOU");
    case RestoreCheck::Unconfirmed:
        return QStringLiteral("não conferida");
    case RestoreCheck::Untouched:
        return QStringLiteral("não acionada");
    case RestoreCheck::Pending:
        break;
    }
    return QString();
}

bool CheckoutPoint::pulse() const {
    return kind == kPulseOutput;
}

// A pulse output is always expected OFF. A plain output is expected ON only when it was read "ON";
// any other read state, empty included, expects OFF.
QString CheckoutPoint::expectedLeft() const {
    return !pulse() && foundRead == kOn ? kOn : kOff;
}

// Asking for any state other than away's target gives `back`.
const CheckoutDirection& CheckoutPoint::towards(const QString& state) const {
    return away.target == state ? away : back;
}

CommissioningCheckout::CommissioningCheckout(PointTable& table, CommandGate& commands,
                                             ModuleHealth& health, const Clock& clock,
                                             CheckoutModule module, std::vector<int> onlyRows)
    : table_(table)
    , commands_(commands)
    , health_(health)
    , clock_(clock)
    , module_(std::move(module)) {
    // A serial that is not a number gives 0, and the module's health figures are then looked up
    // under 0.
    moduleNumber_ = toInt(module_.serial).value_or(0);
    auto lock = table_.lock();
    // Also bounded by Total_disp, because the table may have shrunk since the module was listed.
    for (int r = module_.firstRow; r < module_.firstRow + module_.rows && r < table_.Total_disp;
         ++r) {
        const QString& tipo = table_.cell(col::Tipo, r);
        if (tipo == kOutput || tipo == kPulseOutput) {
            // onlyRows filters outputs only; every input row of the module is watched either way.
            if (!onlyRows.empty() &&
                std::find(onlyRows.begin(), onlyRows.end(), r) == onlyRows.end())
                continue;
            CheckoutPoint p;
            p.row = r;
            p.io = table_.cell(col::IO, r);
            p.kind = tipo;
            p.name = table_.cell(col::Nome, r);
            p.foundRead = table_.cell(col::StLido, r);
            p.foundCommanded = table_.cell(col::StCom, r);
            // Example: read "ON" gives away OFF and back ON; "OFF" or anything else gives away ON
            // and back OFF. A pulse output always gets away ON and back OFF.
            const bool foundOn = !p.pulse() && p.foundRead == kOn;
            p.away.target = foundOn ? kOff : kOn;
            p.back.target = foundOn ? kOn : kOff;
            points_.push_back(p);
        } else if (isInput(tipo)) {
            inputRows_.push_back(r);
            // Holds the last read state seen for each input, at the same index as inputRows_.
            // watchInputsLocked compares against it.
            inputStates_.push_back(table_.cell(col::StLido, r));
        }
    }
}

void CommissioningCheckout::setAudit(
    std::function<void(const QString& action, const QString& detail)> audit) {
    audit_ = std::move(audit);
}

// Called under the lock. With no figures for the module this stays 0, so the frame test in
// stepOnce never passes and every phase runs to its time limit.
qint64 CommissioningCheckout::framesLocked() const {
    const auto f = health_.figuresOf(moduleNumber_);
    return f ? f->frames : 0;
}

// A row is gone when it lies past the table's end or now carries another serial.
bool CommissioningCheckout::goneLocked(int row) const {
    return row >= table_.Total_disp || table_.cell(col::Numero, row) != module_.serial;
}

void CommissioningCheckout::commandLocked(int row, const QString& target) {
    // The toggle goes OFF from any state but OFF, and from OFF to ON (PUL on a pulse output):
    // at most two toggles reach the target.
    for (int k = 0; k < 2; ++k) {
        // Re-read on each pass, so a second toggle is sent only while the commanded cell still
        // differs from the target.
        const QString& com = table_.cell(col::StCom, row);
        const bool there = target == kOff ? com == kOff : com == target;
        if (there)
            return;
        // The same command path as the operator's, which records each command in the audit
        // trail as the checkout's.
        CommandRequest request;
        request.source = CommandSource::Verificacao;
        request.who = who_;
        request.row = row;
        request.point = std::pair{module_.serial, table_.cell(col::IO, row)};
        const CommandOutcome outcome = commands_.executeLocked(request);
        // A refusal stops the toggles for this target and keeps only the latest reason. The
        // checkout goes on and judges the phase by what the module reports.
        if (outcome.result == CommandOutcome::Result::Refused) {
            lastError_ =
                QStringLiteral("I/O %1: %2").arg(table_.cell(col::IO, row), outcome.reason);
            return;
        }
    }
}

void CommissioningCheckout::tell(const QString& descricao, const QString& action,
                                 const QString& detail) {
    PendingEvent e;
    e.Tipo_evento = QStringLiteral("Verificação");
    e.Descricao_evento = descricao;
    e.Nome_IO = module_.label();
    e.Ip_log = module_.address;
    e.Ns_log = module_.serial;
    e.Acao_log = detail;
    e.raisedAt = clock_.now();
    {
        // Queued: the event timer writes it, never while the table is locked.
        auto lock = table_.lock();
        table_.pushEvent(std::move(e));
    }
    // Runs after the lock block has closed, so the callback runs without the table lock held.
    if (audit_)
        audit_(action, QStringLiteral("%1: %2").arg(module_.label(), detail));
}

// Results and restore states are tallied separately; a Pending restore adds to none of the restore
// counters.
CommissioningCheckout::Counts CommissioningCheckout::counts() const {
    Counts c;
    for (const CheckoutPoint& p : points_) {
        if (p.result == CheckoutResult::Ok)
            ++c.ok;
        else if (p.result == CheckoutResult::NoReturn)
            ++c.noReturn;
        else
            ++c.notTested;
        if (p.restore == RestoreCheck::Confirmed)
            ++c.restored;
        else if (p.restore == RestoreCheck::Failed)
            ++c.restoreFailed;
        else if (p.restore == RestoreCheck::Unconfirmed)
            ++c.restoreUnconfirmed;
        else if (p.restore == RestoreCheck::Untouched)
            ++c.untouched;
    }
    return c;
}

QString CommissioningCheckout::countsText() const {
    const Counts c = counts();
    return QStringLiteral("%1 OK, %2 sem retorno, %3 não testadas")
        .arg(c.ok)
        .arg(c.noReturn)
        .arg(c.notTested);
}

// Covers NoReturn and NotTested points, such as pulse outputs skipped because they were found ON;
// a repeat checkout takes them as onlyRows.
std::vector<int> CommissioningCheckout::notOkRows() const {
    std::vector<int> rows;
    for (const CheckoutPoint& p : points_)
        if (p.result != CheckoutResult::Ok)
            rows.push_back(p.row);
    return rows;
}

// Does nothing unless the checkout is Ready and has at least one output, so a second call, or a
// module without outputs, leaves the stage as it is.
void CommissioningCheckout::start() {
    if (stage_ != Stage::Ready || points_.empty())
        return;
    startedAt_ = clock_.now();
    stage_ = Stage::Switching;
    tell(QStringLiteral("Iniciada"), QStringLiteral("verificação iniciada"),
         QStringLiteral("%1 saídas").arg(points_.size()));
    index_ = 0;
    beginPoint();
}

void CommissioningCheckout::beginPoint() {
    // A pulse output found ON is in a pulse of its own: it is left to end it.
    while (index_ < static_cast<int>(points_.size()) &&
           points_[static_cast<std::size_t>(index_)].pulse() &&
           points_[static_cast<std::size_t>(index_)].foundRead == kOn)
        ++index_;
    // Once every point is done or skipped, switching ends here and the restore begins.
    if (index_ >= static_cast<int>(points_.size())) {
        beginRestore();
        return;
    }
    points_[static_cast<std::size_t>(index_)].started = clock_.now();
    // beginPhase fails only when the point's row has left the table; interrupt then moves straight
    // to the restore.
    if (!beginPhase(Phase::Away))
        interrupt();
}

bool CommissioningCheckout::beginPhase(Phase phase) {
    CheckoutPoint& p = points_[static_cast<std::size_t>(index_)];
    phase_ = phase;
    // A pulse ends by itself: its end is timed from the pulse command.
    if (!(p.pulse() && phase == Phase::Back))
        phaseStart_ = clock_.now();
    // In a pulse's back phase phaseStart_ keeps the pulse command's time, so `waited` in stepOnce
    // counts from the pulse command.
    auto lock = table_.lock();
    if (goneLocked(p.row)) {
        lastError_ = QStringLiteral("O módulo %1 não está mais na tabela.").arg(module_.serial);
        return false;
    }
    // This frame count is the baseline; stepOnce waits for one or two more frames before it trusts
    // the read state.
    phaseFrames_ = framesLocked();
    // A pulse's back phase sends no command; the module is expected to end the pulse by itself.
    if (!p.pulse())
        commandLocked(p.row, phase == Phase::Away ? p.away.target : p.back.target);
    else if (phase == Phase::Away)
        commandLocked(p.row, kPul);
    return true;
}

// Records each watched input whose read state differs from the last one seen, stamped with the
// time of this step. A gone row keeps its old baseline. A change that reverts between two steps is
// not seen.
void CommissioningCheckout::watchInputsLocked() {
    for (std::size_t i = 0; i < inputRows_.size(); ++i) {
        const int r = inputRows_[i];
        if (goneLocked(r))
            continue;
        const QString& now = table_.cell(col::StLido, r);
        if (now == inputStates_[i])
            continue;
        inputs_.push_back({clock_.now(), table_.cell(col::IO, r), table_.cell(col::Nome, r),
                           inputStates_[i], now});
        inputStates_[i] = now;
    }
}

bool CommissioningCheckout::step() {
    const bool more = stepOnce();
    // The step's commands queued their events under the lock; they reach the disk now, after it.
    if (const QString error = commands_.writeEvents(); !error.isEmpty())
        lastError_ = error;
    return more;
}

bool CommissioningCheckout::stepOnce() {
    // Restoring makes one stepRestore per step. When that finishes, the stage is Done and
    // running() returns false.
    if (stage_ == Stage::Restoring)
        stepRestore();
    if (stage_ != Stage::Switching)
        return running();
    CheckoutPoint& p = points_[static_cast<std::size_t>(index_)];
    CheckoutDirection& dir = phase_ == Phase::Away ? p.away : p.back;
    const QDateTime now = clock_.now();
    const qint64 waited = phaseStart_.msecsTo(now);
    bool reported = false;
    bool gone = false;
    // Example: a pulse whose spec gives lengthMs() 2000 gets 7000 ms from the pulse command; any
    // other phase gets 5000 ms.
    qint64 limit = kAnswerMs;
    {
        auto lock = table_.lock();
        watchInputsLocked();
        gone = goneLocked(p.row);
        // The frame that carries a command answers one status frame; only a status frame after
        // it can report the new state. A pulse's end needs no command: the next frame tells it.
        const int needed = p.pulse() && phase_ == Phase::Back ? 1 : 2;
        // Example: with a baseline of 40 frames, a phase that sends a command needs 42 frames
        // before its read state counts, and a pulse's end needs 41.
        const bool fresh = framesLocked() >= phaseFrames_ + needed;
        if (!gone) {
            if (p.pulse() && phase_ == Phase::Back)
                if (const auto spec = parsePulseSpec(table_.cell(col::Valor, p.row)))
                    limit += spec->lengthMs();
            // The phase is taken as reported only when the frame count is fresh and the read state
            // matches the target; a matching stale read is not accepted.
            reported = fresh && table_.cell(col::StLido, p.row) == dir.target;
        }
    }
    if (gone) {
        lastError_ = QStringLiteral("O módulo %1 não está mais na tabela.").arg(module_.serial);
        interrupt();
        return running();
    }
    // Not reported yet and still inside the limit: the phase waits for the next step.
    if (!reported && waited < limit)
        return true;
    dir.result = reported ? CheckoutResult::Ok : CheckoutResult::NoReturn;
    // Example: reported 1200 ms after the phase began gives answerMs 1200. A timeout gives
    // NoReturn with -1.
    dir.answerMs = reported ? waited : -1;
    // Only a reported away phase leads to the back phase. After a failed away phase the back phase
    // stays NotTested, and endPoint sends the output back.
    if (phase_ == Phase::Away && reported) {
        if (!beginPhase(Phase::Back))
            interrupt();
        return running();
    }
    // Reached after the back phase ends either way, or after an away phase with no return.
    endPoint(p);
    ++index_;
    beginPoint();
    return running();
}

void CommissioningCheckout::endPoint(CheckoutPoint& p) {
    // Example: away Ok and back NoReturn gives NoReturn; away NoReturn gives NoReturn, whatever
    // back holds.
    p.result =
        p.away.result == CheckoutResult::Ok && p.back.result == CheckoutResult::Ok
            ? CheckoutResult::Ok
        : p.away.result == CheckoutResult::NoReturn || p.back.result == CheckoutResult::NoReturn
            ? CheckoutResult::NoReturn
            : CheckoutResult::NotTested;
    // Nothing is sent when only the back phase had no return; the restore at the end commands that
    // output.
    if (p.away.result != CheckoutResult::NoReturn)
        return;
    // It never moved as far as the module tells: back to the state found before the next point,
    // and the way back is not tested.
    auto lock = table_.lock();
    if (!goneLocked(p.row))
        commandLocked(p.row, p.expectedLeft());
}

void CommissioningCheckout::beginRestore() {
    stage_ = Stage::Restoring;
    restoreStart_ = clock_.now();
    {
        auto lock = table_.lock();
        for (CheckoutPoint& p : points_) {
            const bool gone = goneLocked(p.row);
            // A point never started was never commanded by the checkout, so it is left alone; its
            // current read is kept for the report.
            if (!p.started.isValid()) {
                // Whatever it does now is not the checkout's doing: an operator's command or a
                // pulse of its own must not be cut.
                p.restore = RestoreCheck::Untouched;
                p.leftRead = gone ? QString() : table_.cell(col::StLido, p.row);
            } else if (gone) {
                p.restore = RestoreCheck::Unconfirmed;
            } else {
                // The restore stays Pending; stepRestore decides it from the module's later
                // frames.
                commandLocked(p.row, p.expectedLeft());
            }
        }
        // Frame baseline for the restore. stepRestore runs at once, so a checkout with nothing
        // Pending finishes here.
        restoreFrames_ = framesLocked();
    }
    stepRestore();
}

void CommissioningCheckout::stepRestore() {
    // The restore check has one answer window, counted from beginRestore.
    const bool late = restoreStart_.msecsTo(clock_.now()) >= kAnswerMs;
    bool pending = false;
    {
        auto lock = table_.lock();
        watchInputsLocked();
        const bool fresh = framesLocked() >= restoreFrames_ + 2;
        for (CheckoutPoint& p : points_) {
            if (p.restore != RestoreCheck::Pending)
                continue;
            if (goneLocked(p.row)) {
                p.restore = RestoreCheck::Unconfirmed;
                continue;
            }
            p.leftRead = table_.cell(col::StLido, p.row);
            // Confirmed needs fresh frames and the expected state. After 5000 ms a fresh frame
            // with another state is Failed, and no fresh frames is Unconfirmed; before then the
            // point stays Pending.
            if (fresh && p.leftRead == p.expectedLeft())
                p.restore = RestoreCheck::Confirmed;
            else if (late)
                p.restore = fresh ? RestoreCheck::Failed : RestoreCheck::Unconfirmed;
            pending = pending || p.restore == RestoreCheck::Pending;
        }
    }
    if (!pending)
        finish();
}

// Makes one last check, then turns every point still Pending into Unconfirmed and finishes.
void CommissioningCheckout::endRestoreCheck() {
    if (stage_ != Stage::Restoring)
        return;
    stepRestore();
    if (stage_ != Stage::Restoring)
        return;
    for (CheckoutPoint& p : points_)
        if (p.restore == RestoreCheck::Pending)
            p.restore = RestoreCheck::Unconfirmed;
    finish();
}

void CommissioningCheckout::finish() {
    stage_ = Stage::Done;
    endedAt_ = clock_.now();
    // An interrupted checkout already sent "Interrompida", so only a full run sends the completion
    // event. Example: 6 outputs, 1 untouched, 4 confirmed gives "restauração conferida em 4 de 5".
    if (!interrupted_)
        tell(QStringLiteral("Concluída"), QStringLiteral("verificação concluída"),
             countsText() + QStringLiteral("; restauração conferida em %1 de %2")
                                .arg(counts().restored)
                                .arg(points_.size() - counts().untouched));
}

void CommissioningCheckout::interrupt() {
    // Only acts while switching; during the restore or after the end it does nothing.
    if (stage_ != Stage::Switching)
        return;
    interrupted_ = true;
    // The point being switched has no result yet, unless the module already failed it.
    for (std::size_t i = static_cast<std::size_t>(index_); i < points_.size(); ++i) {
        CheckoutPoint& p = points_[i];
        // Points before index_ keep their results. From the current point on, each direction that
        // is not Ok is reset to NotTested with -1, and the point's result becomes NotTested.
        for (CheckoutDirection* d : {&p.away, &p.back})
            if (d->result != CheckoutResult::Ok)
                *d = {d->target, CheckoutResult::NotTested, -1};
        p.result = CheckoutResult::NotTested;
    }
    tell(QStringLiteral("Interrompida"), QStringLiteral("verificação interrompida"), countsText());
    // The restore starts at once, so the following step() calls carry on checking it.
    beginRestore();
}

} // namespace telvara
