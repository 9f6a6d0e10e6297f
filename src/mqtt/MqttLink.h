#pragma once

#include "mqtt/AnsweredCommands.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessages.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/RemoteCommand.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

namespace telvara {

class Clock;
class CommandGate;
class Database;
class EventLog;
class PointTable;
class TotalizerLog;

// Remote commands that may wait for the window's thread; one more is answered "ocupado".
inline constexpr int kMaxWaitingCommands = 100;
// <prefix>/estatisticas at least this often, and at once when the link's state changes.
inline constexpr int kStatisticsIntervalMs = 10000;
// Message numbers reserved in the file ahead of use: after a crash the numbering goes on past
// every number given, without a write per message.
inline constexpr std::uint64_t kSeqBlock = 100000;

// The panel's side of the broker link, on the window's thread: it hands changed point states,
// written event and totalizer records and the answers to remote commands to the client, carries
// out remote commands, and follows the stored settings.
class MqttLink {
public:
    MqttLink(PointTable& table, EventLog& events, TotalizerLog& totals, const Clock& clock,
             MqttClient::Limits limits = {});
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Settings to use from now on (the client reconnects when they differ).
    void apply(const MqttSettings& settings);
    // Reads the stored settings and applies them; a failing read keeps the current ones. While
    // the link is on, it also keeps the file's mark of the message numbers ahead of use.
    void reload(Database& db);
    // The number the next event or total message carries; none until the mark is read.
    std::optional<std::uint64_t> nextSeq() const { return nextSeq_; }
    const MqttSettings& settings() const { return settings_; }

    // The timer step: compares the shown fields of every row in use with what was handed last,
    // reading under the point-table lock and building the messages after it. Returns how many
    // points changed.
    int publishChangedPoints();
    // The timer step's second part: <prefix>/estatisticas (retained) when the link's state
    // changed or kStatisticsIntervalMs have passed. Returns whether it was handed.
    bool publishStatistics();

    // For the features that publish under the prefix: a record (alarms), queued in order...
    void publish(const QString& suffix, const QJsonObject& object, bool retained = false);
    // ...or a state (module health): retained, the newest alone waiting for the broker and
    // published again at each reconnect.
    void publishState(const QString& suffix, const QJsonObject& object);

    MqttStatus status() const { return client_.status(); }
    MqttClient& client() { return client_; }

    // The command path remote commands take (the panel's, with its audit trail and the points'
    // consent); without one the link keeps a bare path of its own.
    void setCommandGate(CommandGate& gate) { gate_ = &gate; }

    // The client's thread's way in, one call per message on .../comando: queues the command to
    // the window's thread, or, with kMaxWaitingCommands already waiting, answers "ocupado" at
    // once without looking at the point table.
    void receive(const QString& serie, const QString& io, const QByteArray& payload, bool retained);
    // Remote commands queued to the window's thread and not yet begun.
    int commandsWaiting() const { return waiting_.load(); }
    // Carries out one remote command now, on the calling (window) thread, queues its answer and
    // returns it. A command whose id was answered in the last 10 minutes is answered again with
    // that first answer and not carried out. `retained`: the message's retain flag.
    CommandReply command(const QString& serie, const QString& io, const QByteArray& payload,
                         bool retained = false);
    // Stops the client cleanly ("offline").
    void stop();

private:
    // Publishes an answer on .../comando/resposta; from either thread.
    void answer(const QString& serie, const QString& io, const CommandReply& reply);
    // The number for the next event or total message, when the mark has been read.
    std::optional<std::uint64_t> takeSeq();
    void keepSeqMark(Database& db);

    PointTable& table_;
    EventLog& events_;
    TotalizerLog& totals_;
    const Clock& clock_;
    std::unique_ptr<CommandGate> ownGate_;
    CommandGate* gate_;
    MqttSettings settings_;
    std::map<QString, PointState> published_;
    std::uint64_t seenChanges_ = ~std::uint64_t{0};
    AnsweredCommands answered_;
    std::atomic<int> waiting_{0};
    std::optional<std::uint64_t> nextSeq_;
    std::uint64_t seqMark_ = 0; // every number given is below it; stored in the file
    MqttStatus::State statsState_ = MqttStatus::State::Off;
    QDateTime statsSince_, statsAt_;
    // Lives on the window's thread: commands from the client's thread are queued to it.
    std::unique_ptr<QObject> context_;
    MqttClient client_;
};

} // namespace telvara
