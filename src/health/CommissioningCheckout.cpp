#include "health/CommissioningCheckout.h"

#include "core/IntText.h"
#include "link/CommandFrames.h"
#include "operator/CommandEvent.h"
#include "points/PointTable.h"
#include "records/CsvWriter.h"
#include "records/EventLog.h"

namespace telvara {

namespace {

const QString kOn = QStringLiteral("ON");
const QString kOff = QStringLiteral("OFF");
const QString kPul = QStringLiteral("PUL");
const QString kOutput = QStringLiteral("SAIDA DIG");
const QString kPulseOutput = QStringLiteral("SAIDA DIGP");

bool isInput(const QString& tipo) {
    return tipo == QStringLiteral("ENTRADA DIG");
}

} // namespace

QString CheckoutModule::label() const {
    return QStringLiteral("%1 - %2 - %3").arg(serial, model, address);
}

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

CommissioningCheckout::CommissioningCheckout(PointTable& table, EventLog& log, ModuleHealth& health,
                                             const Clock& clock, CheckoutModule module)
    : table_(table)
    , log_(log)
    , health_(health)
    , clock_(clock)
    , module_(std::move(module)) {
    moduleNumber_ = toInt(module_.serial).value_or(0);
    auto lock = table_.lock();
    for (int r = module_.firstRow; r < module_.firstRow + module_.rows && r < table_.Total_disp;
         ++r) {
        const QString& tipo = table_.cell(col::Tipo, r);
        if (tipo == kOutput || tipo == kPulseOutput) {
            CheckoutPoint p;
            p.row = r;
            p.io = table_.cell(col::IO, r);
            p.kind = tipo;
            p.name = table_.cell(col::Nome, r);
            p.foundRead = table_.cell(col::StLido, r);
            p.foundCommanded = table_.cell(col::StCom, r);
            points_.push_back(p);
        } else if (isInput(tipo)) {
            inputRows_.push_back(r);
            inputStates_.push_back(table_.cell(col::StLido, r));
        }
    }
}

qint64 CommissioningCheckout::framesLocked() const {
    const auto f = health_.figuresOf(moduleNumber_);
    return f ? f->frames : 0;
}

void CommissioningCheckout::commandLocked(int row, const QString& target) {
    // The toggle goes OFF from any state but OFF, and from OFF to ON (PUL on a pulse output):
    // at most two toggles reach the target.
    for (int k = 0; k < 2; ++k) {
        const QString& com = table_.cell(col::StCom, row);
        const bool there = target == kOff ? com == kOff : com == target;
        if (there)
            return;
        try {
            commandOutputLocked(table_, log_, row);
        } catch (const std::out_of_range&) {
            lastError_ = QStringLiteral("Ponto fora da tabela: linha %1").arg(row);
            return;
        } catch (const std::exception& e) {
            // The command stands; its event waits in the queue for the event timer.
            lastError_ = QString::fromUtf8(e.what());
        }
    }
}

void CommissioningCheckout::start() {
    startedAt_ = clock_.now();
    running_ = !points_.empty();
    index_ = 0;
    if (running_)
        beginPhase(points_[0].kind == kPulseOutput ? Phase::Pulse : Phase::On);
}

bool CommissioningCheckout::beginPhase(Phase phase) {
    phase_ = phase;
    phaseStart_ = clock_.now();
    pulseSeenOn_ = false;
    CheckoutPoint& p = points_[static_cast<std::size_t>(index_)];
    if (phase != Phase::Off)
        p.started = phaseStart_;
    auto lock = table_.lock();
    if (p.row >= table_.Total_disp || table_.cell(col::Numero, p.row) != module_.serial) {
        lastError_ = QStringLiteral("O módulo %1 não está mais na tabela.").arg(module_.serial);
        return false;
    }
    phaseFrames_ = framesLocked();
    commandLocked(p.row, phase == Phase::On ? kOn : phase == Phase::Off ? kOff : kPul);
    return true;
}

void CommissioningCheckout::watchInputsLocked() {
    for (std::size_t i = 0; i < inputRows_.size(); ++i) {
        const int r = inputRows_[i];
        if (r >= table_.Total_disp || table_.cell(col::Numero, r) != module_.serial)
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
    if (!running_)
        return false;
    CheckoutPoint& p = points_[static_cast<std::size_t>(index_)];
    const QDateTime now = clock_.now();
    const qint64 waited = phaseStart_.msecsTo(now);
    bool reported = false;
    bool gone = false;
    qint64 limit = kAnswerMs;
    {
        auto lock = table_.lock();
        watchInputsLocked();
        gone = p.row >= table_.Total_disp || table_.cell(col::Numero, p.row) != module_.serial;
        // The frame that carries the command answers one status frame; only a status frame after
        // it can report the new state.
        const bool fresh = framesLocked() >= phaseFrames_ + 2;
        const QString& read = gone ? QString() : table_.cell(col::StLido, p.row);
        switch (phase_) {
        case Phase::On:
            reported = fresh && read == kOn;
            break;
        case Phase::Off:
            reported = fresh && read == kOff;
            break;
        case Phase::Pulse: {
            if (!gone)
                if (const auto spec = parsePulseSpec(table_.cell(col::Valor, p.row)))
                    limit += spec->lengthMs();
            pulseSeenOn_ = pulseSeenOn_ || (fresh && read == kOn);
            reported = pulseSeenOn_ && read == kOff;
            break;
        }
        }
    }
    if (gone) {
        lastError_ = QStringLiteral("O módulo %1 não está mais na tabela.").arg(module_.serial);
        interrupt();
        return false;
    }
    if (!reported && waited < limit)
        return true;
    if (phase_ == Phase::On) {
        p.onAnswerMs = reported ? waited : -1;
        p.result = reported ? CheckoutResult::Ok : CheckoutResult::NoReturn;
        beginPhase(Phase::Off);
        return true;
    }
    if (phase_ == Phase::Off) {
        p.offAnswerMs = reported ? waited : -1;
        if (!reported)
            p.result = CheckoutResult::NoReturn;
    } else {
        p.onAnswerMs = reported ? waited : -1;
        p.result = reported ? CheckoutResult::Ok : CheckoutResult::NoReturn;
    }
    if (++index_ >= static_cast<int>(points_.size())) {
        finish();
        return false;
    }
    const CheckoutPoint& next = points_[static_cast<std::size_t>(index_)];
    beginPhase(next.kind == kPulseOutput ? Phase::Pulse : Phase::On);
    return true;
}

void CommissioningCheckout::restoreLocked() {
    for (const CheckoutPoint& p : points_) {
        if (p.row >= table_.Total_disp || table_.cell(col::Numero, p.row) != module_.serial)
            continue;
        // A pulse output is left OFF; its pulse, if one runs, ends by itself.
        const bool wasOn = p.kind == kOutput && p.foundRead == kOn;
        commandLocked(p.row, wasOn ? kOn : kOff);
    }
}

void CommissioningCheckout::finish() {
    running_ = false;
    auto lock = table_.lock();
    watchInputsLocked();
    restoreLocked();
}

void CommissioningCheckout::interrupt() {
    if (!running_)
        return;
    interrupted_ = true;
    // The point being switched has no result yet.
    points_[static_cast<std::size_t>(index_)].result = CheckoutResult::NotTested;
    for (std::size_t i = static_cast<std::size_t>(index_); i < points_.size(); ++i) {
        points_[i].result = CheckoutResult::NotTested;
        points_[i].onAnswerMs = points_[i].offAnswerMs = -1;
    }
    finish();
}

QString CommissioningCheckout::title() const {
    return QStringLiteral("Verificação de comissionamento - módulo %1").arg(module_.serial);
}

QStringList CommissioningCheckout::headerLines(const QString& login, const LocaleFormats& f) const {
    return {QStringLiteral("Módulo: %1   Modelo: %2   Endereço: %3")
                .arg(module_.serial, module_.model, module_.address),
            QStringLiteral("Data e hora: %1 %2   Usuário: %3")
                    .arg(f.date(startedAt_.date()), f.time(startedAt_.time()), login) +
                (interrupted_ ? QStringLiteral("   (interrompida)") : QString())};
}

QStringList CommissioningCheckout::columns() {
    return {QStringLiteral("Ponto"),
            QStringLiteral("Tipo"),
            QStringLiteral("Nome"),
            QStringLiteral("Resultado"),
            QStringLiteral("Início"),
            QStringLiteral("Retorno ligado (ms)"),
            QStringLiteral("Retorno desligado (ms)")};
}

std::vector<QStringList> CommissioningCheckout::rows(const LocaleFormats& f) const {
    auto ms = [](qint64 v) {
        return v < 0 ? QStringLiteral("-") : QString::number(v);
    };
    std::vector<QStringList> out;
    for (const CheckoutPoint& p : points_)
        out.push_back({p.io, p.kind, p.name, checkoutResultText(p.result),
                       p.started.isValid() ? f.time(p.started.time()) : QStringLiteral("-"),
                       ms(p.onAnswerMs),
                       p.kind == kPulseOutput ? QStringLiteral("-") : ms(p.offAnswerMs)});
    for (const InputChange& c : inputs_)
        out.push_back({c.io, QStringLiteral("ENTRADA DIG"), c.name,
                       QStringLiteral("%1 → %2").arg(c.from, c.to), f.time(c.at.time()),
                       QStringLiteral("-"), QStringLiteral("-")});
    return out;
}

QString CommissioningCheckout::saveCsv(const QString& path, const QString& login,
                                       const LocaleFormats& f) const {
    std::vector<QStringList> all;
    const QString date = f.date(startedAt_.date()) + ' ' + f.time(startedAt_.time());
    for (QStringList row : rows(f)) {
        row.prepend(login);
        row.prepend(date);
        row.prepend(module_.address);
        row.prepend(module_.model);
        row.prepend(module_.serial);
        all.push_back(row);
    }
    QStringList header = columns();
    for (const char* h : {"Usuário", "Data e hora", "Endereço", "Modelo", "Módulo"})
        header.prepend(QString::fromUtf8(h));
    return telvara::saveCsv(path, header, all, CsvWriter::separatorFor(f));
}

} // namespace telvara
