/*
 * Wraps an AlarmEngine with the AlarmStore that persists it and the audit trail that records
 * option changes. open reads everything from a new store into a fresh engine. Each timer step
 * copies readings and module states out of the point table under its lock, runs the rules with the
 * lock released, then locks again to write row marks and events back. After that it queues the
 * changed records to the store. Option setters write to the store first, then audit a real change,
 * then change the value in memory. flush runs a last step and retries the store's writes until its
 * queue is empty or the time is up.
 */
#include "alarms/AlarmCenter.h"

#include "audit/AuditTrail.h"
#include "points/PointTable.h"

#include <QtGlobal>

#include <map>

namespace telvara {

AlarmCenter::AlarmCenter(const Clock& clock, std::function<QString()> login)
    : clock_(clock)
    , login_(std::move(login)) {}

AlarmCenter::~AlarmCenter() = default;

void AlarmCenter::open(const QString& databasePath) {
    // The store stays in a local until the end, so store_ and isOpen keep their old answer
    // whatever throws. A DatabaseError from the first four loads also leaves the engine untouched,
    // because the engine is reset only after them.
    auto store = std::make_unique<AlarmStore>(databasePath);
    const auto listed = store->loadListed();
    const qint64 last = store->lastId();
    soundRepeat_ = store->soundRepeat();
    const bool returnEvents = store->returnEvents();
    // Resetting drops every alarm and option held for an earlier store; restore then rebuilds the
    // open sources from the records still listed.
    engine_ = AlarmEngine{};
    engine_.setReturnEvents(returnEvents);
    for (const auto& [key, options] : store->channelOptions())
        engine_.setOptions(key.first, key.second, options);
    engine_.restore(listed, last);
    store_ = std::move(store);
}

void AlarmCenter::acknowledge(const std::vector<qint64>& ids) {
    // The user's name is taken from login_ at the moment of each call, not once at construction.
    engine_.acknowledge(ids, login_(), clock_.now());
}

void AlarmCenter::acknowledgeAll() {
    engine_.acknowledgeAll(login_(), clock_.now());
}

void AlarmCenter::setSoundRepeat(bool on) {
    // The store is written first, so a DatabaseError from it leaves the audit trail and
    // soundRepeat_ unchanged.
    if (store_)
        store_->setSoundRepeat(on);
    // An audit line is written only when the value really changes, compared with the value held
    // before this call.
    if (audit_ && on != soundRepeat_)
        auditOption(QStringLiteral("som até reconhecer"), {},
                    on ? QStringLiteral("off -> on") : QStringLiteral("on -> off"));
    soundRepeat_ = on;
}

void AlarmCenter::setReturnEvents(bool on) {
    if (store_)
        store_->setReturnEvents(on);
    if (audit_ && on != engine_.returnEvents())
        auditOption(QStringLiteral("retorno ao normal como evento"), {},
                    on ? QStringLiteral("off -> on") : QStringLiteral("on -> off"));
    engine_.setReturnEvents(on);
}

void AlarmCenter::setOptions(const QString& serial, const QString& io, ChannelOptions options) {
    if (store_)
        store_->setChannelOptions(serial, io, options);
    // `before` is read before the engine takes the new options, so the detail can show both. With
    // deadband 0 going to 2 and a delay of 5 left alone, the detail is "banda morta 0 -> 2;
    // retardo 5 s -> 5 s".
    const ChannelOptions before = engine_.options(serial, io);
    engine_.setOptions(serial, io, options);
    if (!audit_ || before == options)
        return;
    auditOption(QStringLiteral("opções do alarme"), auditPoint(serial, io, {}),
                QStringLiteral("banda morta %1 -> %2; retardo %3 s -> %4 s")
                    .arg(before.deadband)
                    .arg(options.deadband)
                    .arg(before.onDelaySecs)
                    .arg(options.onDelaySecs));
}

// Dereferences audit_ without a check; both callers test it first.
void AlarmCenter::auditOption(const QString& acao, const QString& ponto, const QString& detalhe) {
    AuditEntry e;
    e.at = clock_.now();
    e.origem = origem::Tela;
    e.quem = login_();
    e.acao = acao;
    e.ponto = ponto;
    e.detalhe = detalhe;
    audit_->record(std::move(e));
}

QString AlarmCenter::step(PointTable& table) {
    const QDateTime now = clock_.now();
    std::deque<AnalogReading> readings;
    struct Module {
        QString serial, ip;
        bool silent;
    };
    std::vector<Module> modules;
    {
        // The lock covers only the copying. takeAnalogReadings empties the table's readings, and
        // the engine work below runs unlocked.
        auto lock = table.lock();
        readings = table.takeAnalogReadings();
        // Consecutive rows with the same Numero count as one module, so only the first row of each
        // run is taken, and its Evento decides silence. A serial whose rows are not adjacent gives
        // several entries.
        for (int i = 0; i < table.Total_disp; ++i)
            if (i == 0 || table.cell(col::Numero, i) != table.cell(col::Numero, i - 1))
                modules.push_back({table.cell(col::Numero, i), table.cell(col::IP, i),
                                   table.cell(col::Evento, i) == QStringLiteral("Desconectado")});
    }
    for (const AnalogReading& r : readings)
        engine_.reading(r);
    for (const Module& m : modules)
        engine_.moduleSeen(m.serial, m.ip, m.silent, now);
    // tick runs after every reading and module state, so an on-delay that ran out since the last
    // reading is raised with `now`.
    engine_.tick(now);
    // applyMarks takes the table's lock itself, so it is called outside the locked block above.
    applyMarks(table, engine_.takeMarks());
    const auto events = engine_.takeEvents();
    if (!events.empty()) {
        auto lock = table.lock();
        for (const PendingEvent& e : events)
            table.pushEvent(e);
    }
    // steps_ counts only steps that reach the store and write without throwing; trimStep runs on
    // the 4th, 8th, 12th of those. If writeStep throws, the announcement stays in the engine and
    // the next step's take returns it.
    if (store_) {
        store_->queue(engine_.takeChanged());
        store_->writeStep();
        if (++steps_ % 4 == 0)
            store_->trimStep();
    }
    return engine_.takeAnnouncement();
}

bool AlarmCenter::soundDue(bool played) {
    // A played sound restarts the repeat's count and is never due itself; otherwise each yes from
    // the engine is counted.
    if (played) {
        engine_.soundPlayed(clock_.now());
        return false;
    }
    const bool due = engine_.soundDue(clock_.now(), soundRepeat_);
    repeatedSounds_ += due ? 1 : 0;
    return due;
}

// The rows' "Evento" as the link kept it before the rules decided: an alarm hands off its event
// only while its row does not say "ALARME" yet, and only channel 1 goes back to "Conectado", so
// channels 2 to 4 hand off the first alarm until the supervision or a reset changes their rows.
void AlarmCenter::applyMarks(PointTable& table, const std::vector<RowMark>& marks) {
    if (marks.empty())
        return;
    const QString alarme = QStringLiteral("ALARME");
    auto lock = table.lock();
    // emplace keeps the first row when a serial and io appear twice, so marks always land on that
    // row.
    std::map<std::pair<QString, QString>, int> rows;
    for (int i = 0; i < table.Total_disp; ++i)
        rows.emplace(std::pair{table.cell(col::Numero, i), table.cell(col::IO, i)}, i);
    for (const RowMark& m : marks) {
        const auto it = rows.find({m.serial, m.io});
        // A mark for a channel with no row still pushes an Alarm event; it only sets no cell.
        const int row = it == rows.end() ? -1 : it->second;
        if (m.what == RowMark::What::Clear) {
            if (row >= 0)
                table.setCell(col::Evento, row, QStringLiteral("Conectado"));
            continue;
        }
        if (row >= 0) {
            // A row that already reads "ALARME" swallows the mark: no cell change and no event.
            if (table.cell(col::Evento, row) == alarme)
                continue;
            table.setCell(col::Evento, row, alarme);
        }
        PendingEvent e{QStringLiteral("Alarme"),
                       QStringLiteral("ALARM"),
                       m.ip,
                       m.serial,
                       QStringLiteral("Acionado"),
                       m.nome,
                       m.io};
        // The event carries the mark's moment, not the time of this step.
        e.raisedAt = m.at;
        table.pushEvent(std::move(e));
    }
}

void AlarmCenter::flush(PointTable& table, std::chrono::milliseconds limit) {
    // A DatabaseError from this step propagates before any retry.
    step(table);
    if (!store_)
        return;
    // One deadline bounds all retries, while each writeStep is also given the whole limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        try {
            store_->writeStep(limit);
            if (store_->queued() == 0)
                return;
        } catch (const DatabaseError&) {
            // A failing write is rethrown only after the deadline has passed; until then it is
            // tried again.
            if (std::chrono::steady_clock::now() >= end)
                throw;
        }
        // Writes that succeed but leave items queued end at the deadline without an error.
        if (std::chrono::steady_clock::now() >= end)
            return;
    }
}

} // namespace telvara
