/*
 * Connects the panel's point table, event log and totalizer log to an MqttClient. Hooks on the two
 * logs turn each written row into a numbered record, and a timer calls publishChangedPoints and
 * publishStatistics. Remote commands arrive from the client's thread through receive, are queued
 * to the window's thread and are carried out by command through the command gate. takeSeq gives
 * message numbers only after reload has read the stored mark, and keepSeqMark keeps kSeqBlock
 * numbers reserved ahead in the file. published_ and seenChanges_ hold what was handed last, so
 * only changed points are sent; apply resets them when the tree changes.
 */
#include "mqtt/MqttLink.h"

#include "core/Clock.h"
#include "mqtt/RemoteCommand.h"
#include "operator/CommandGate.h"
#include "points/PointTable.h"
#include "records/EventLog.h"
#include "records/TotalizerLog.h"

#include <QJsonDocument>
#include <QMetaObject>

namespace telvara {

MqttLink::MqttLink(PointTable& table, EventLog& events, TotalizerLog& totals, const Clock& clock,
                   MqttClient::Limits limits)
    : table_(table)
    , events_(events)
    , totals_(totals)
    , clock_(clock)
    , ownGate_(std::make_unique<CommandGate>(table, events))
    , gate_(ownGate_.get())
    , context_(std::make_unique<QObject>())
    , client_(limits) {
    // The hooks run on every written row and capture this, which is why the destructor clears
    // them; until reload has read the mark, takeSeq gives no number and the payload carries no
    // "seq".
    events.setWrittenHook(
        [this](const QStringList& columns, const QVariantList& values, const QDateTime& at) {
            if (settings_.enabled())
                client_.publishRecord(QStringLiteral("eventos"),
                                      eventPayload(columns, values, at, takeSeq()));
        });
    totals.setWrittenHook(
        [this](const QStringList& columns, const QVariantList& values, const QDateTime& at) {
            if (settings_.enabled())
                client_.publishRecord(QStringLiteral("totais"),
                                      totalPayload(columns, values, at, takeSeq()));
        });
    client_.setCommandHandler([this](const QString& serie, const QString& io,
                                     const QByteArray& payload,
                                     bool retained) { receive(serie, io, payload, retained); });
}

MqttLink::~MqttLink() {
    // The client is stopped first, so its thread ends before the hooks are cleared.
    client_.stop();
    events_.setWrittenHook({});
    totals_.setWrittenHook({});
}

void MqttLink::stop() {
    client_.stop();
}

void MqttLink::apply(const MqttSettings& settings) {
    // A prefix change, or a link that was off (and so missed changes meanwhile), starts over.
    // Example: prefix "a" becomes "b", published_ empties and the next timer step sends every
    // point under "b".
    if (settings.topicPrefix() != settings_.topicPrefix() || !settings_.enabled()) {
        // A new tree, or one that missed what changed meanwhile: every point at the next step.
        published_.clear();
        // This makes the next comparison with table_.changes() differ, so the next
        // publishChangedPoints reads the table even if nothing changed since.
        seenChanges_ = ~std::uint64_t{0};
    }
    settings_ = settings;
    client_.configure(settings);
}

void MqttLink::reload(Database& db) {
    apply(MqttSettingsStore::load(db));
    if (settings_.enabled())
        keepSeqMark(db);
}

void MqttLink::keepSeqMark(Database& db) {
    if (!nextSeq_) {
        // Numbers below the stored mark may have been given before a crash: go on from it.
        seqMark_ = MqttSettingsStore::seqMark(db);
        // With no mark stored the read gives 0, and max makes the first number 1.
        nextSeq_ = std::max<std::uint64_t>(seqMark_, 1);
    }
    // The mark is rewritten once less than half a block is left ahead. Example: mark 0 gives
    // nextSeq 1; 0 < 50001, so 100001 is saved. Once nextSeq reaches 50002, 100001 < 100002 and
    // 150002 is saved.
    if (seqMark_ < *nextSeq_ + kSeqBlock / 2) {
        MqttSettingsStore::saveSeqMark(db, *nextSeq_ + kSeqBlock);
        seqMark_ = *nextSeq_ + kSeqBlock;
    }
}

std::optional<std::uint64_t> MqttLink::takeSeq() {
    if (!nextSeq_)
        return std::nullopt;
    // The postfix increment returns the current number and advances, so each call yields a
    // distinct one.
    return (*nextSeq_)++;
}

namespace {

QString stateWord(MqttStatus::State s) {
    switch (s) {
    case MqttStatus::State::Off:
        return QStringLiteral("desligado");
    case MqttStatus::State::Connecting:
        return QStringLiteral("conectando");
    case MqttStatus::State::Connected:
        return QStringLiteral("conectado");
    case MqttStatus::State::Down:
        return QStringLiteral("desconectado");
    }
    return {};
}

} // namespace

bool MqttLink::publishStatistics() {
    if (!settings_.enabled())
        return false;
    const MqttStatus s = client_.status();
    const QDateTime now = clock_.now();
    // A change of state restarts "desde" and publishes at once; otherwise at most one message per
    // kStatisticsIntervalMs. Example: Connected unchanged and 4 s since the last message returns
    // false, while 10 s publishes.
    const bool changed = !statsSince_.isValid() || s.state != statsState_;
    if (changed) {
        statsState_ = s.state;
        statsSince_ = now;
    }
    if (!changed && statsAt_.isValid() && statsAt_.msecsTo(now) < kStatisticsIntervalMs)
        return false;
    statsAt_ = now;
    publishState(QStringLiteral("estatisticas"),
                 QJsonObject{{QStringLiteral("enviadas"), static_cast<double>(s.published)},
                             {QStringLiteral("aguardando"), static_cast<double>(s.waiting)},
                             {QStringLiteral("descartadas"), static_cast<double>(s.dropped)},
                             {QStringLiteral("estado"), stateWord(s.state)},
                             {QStringLiteral("desde"), isoUtc(statsSince_)},
                             {QStringLiteral("hora"), isoUtc(now)}});
    return true;
}

int MqttLink::publishChangedPoints() {
    if (!settings_.enabled())
        return 0;
    std::vector<PointState> rows;
    {
        auto lock = table_.lock();
        // Nothing changed since the last step: this returns before copying rows, and the lock is
        // released by leaving scope.
        if (table_.changes() == seenChanges_)
            return 0;
        seenChanges_ = table_.changes();
        // Rows are copied under the lock; payloads are built after it is released.
        rows = pointStates(table_);
    }
    const QDateTime now = clock_.now();
    int changed = 0;
    std::map<QString, PointState> current;
    for (PointState& p : rows) {
        const QString key = p.key();
        const auto old = published_.find(key);
        if (old == published_.end() || !(old->second == p)) {
            client_.publishPoint(key, pointPayload(p, now));
            ++changed;
        }
        current.emplace(key, std::move(p));
    }
    // Swapping drops rows no longer in the table from published_, so a row that comes back is sent
    // again.
    published_.swap(current);
    return changed;
}

void MqttLink::publish(const QString& suffix, const QJsonObject& object, bool retained) {
    if (settings_.enabled())
        client_.publish(suffix, object, retained);
}

void MqttLink::publishState(const QString& suffix, const QJsonObject& object) {
    if (settings_.enabled())
        client_.publishState(suffix, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void MqttLink::receive(const QString& serie, const QString& io, const QByteArray& payload,
                       bool retained) {
    // fetch_add returns the earlier count: with 100 already waiting, the 101st is answered
    // "ocupado" and the count is put back.
    if (waiting_.fetch_add(1) >= kMaxWaitingCommands) {
        waiting_.fetch_sub(1);
        // Parsed only for the id the answer echoes; not remembered, so the sender may retry it.
        CommandReply busy{false, QStringLiteral("ocupado"), {}};
        const RemoteCommand c = parseRemoteCommand(serie, io, payload, retained);
        busy.id = c.id;
        gate_->refuseUnread(remoteRequest(c), busy.reason);
        answer(serie, io, busy);
        return;
    }
    // Never waited for: the client's thread goes back to the broker at once.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, serie, io, payload, retained] {
            // The count drops before the command begins, so commandsWaiting counts only commands
            // not yet begun.
            waiting_.fetch_sub(1);
            command(serie, io, payload, retained);
        },
        Qt::QueuedConnection);
}

CommandReply MqttLink::command(const QString& serie, const QString& io, const QByteArray& payload,
                               bool retained) {
    const RemoteCommand c = parseRemoteCommand(serie, io, payload, retained);
    // Commands without an id are never matched against earlier answers.
    if (!c.id.isEmpty()) {
        if (const std::optional<CommandReply> first = answered_.find(c.id, clock_.now())) {
            gate_->refuseUnread(
                remoteRequest(c),
                QStringLiteral("id \"%1\" repetido: respondido de novo, sem executar").arg(c.id));
            answer(serie, io, *first);
            return *first;
        }
    }
    CommandReply reply;
    try {
        reply = executeRemoteCommand(*gate_, c, settings_.commands);
    } catch (const std::exception& e) {
        // The output was switched; only its record waits for the event timer.
        reply = {true,
                 QStringLiteral("comando enviado; o registro do evento aguarda: %1")
                     .arg(QString::fromUtf8(e.what())),
                 {}};
    }
    // The id is echoed in the answer, and only a non-empty id is remembered for repeats.
    reply.id = c.id;
    if (!c.id.isEmpty())
        answered_.remember(c.id, reply, clock_.now());
    answer(serie, io, reply);
    return reply;
}

void MqttLink::answer(const QString& serie, const QString& io, const CommandReply& reply) {
    // Answers go through the client's bounded record queue and are sent whether or not the
    // settings are enabled.
    client_.publishRecord(QStringLiteral("pontos/%1/%2/comando/resposta").arg(serie, io),
                          reply.payload(clock_.now()));
}

} // namespace telvara
