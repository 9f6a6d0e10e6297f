#pragma once

#include "mqtt/MqttSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace telvara {

// The state of the link to the broker, as the banner shows it.
struct MqttStatus {
    enum class State { Off, Connecting, Connected, Down };
    State state = State::Off;
    QString reason;          // why it is down, in Portuguese
    std::size_t waiting = 0; // records and point states not yet handed to the broker
    std::uint64_t dropped = 0;
    std::uint64_t published = 0;
    bool operator==(const MqttStatus&) const = default;
};

// A client of one MQTT broker on libmosquitto, run on a thread of its own: it connects,
// reconnects with a backoff from 1 to 30 s, and publishes what it is handed. Producers never wait
// for the broker: they put messages into the client's outbox and return. States (points, module
// health) are coalesced (only the newest per topic waits) and every state is published again on
// each (re)connect; records (events, totals and any other suffix) wait in a bounded queue, the
// oldest dropped first and counted. "online" is published retained on <prefix>/estado at each
// connect, "offline" is the last will and is published on a clean stop.
class MqttClient {
public:
    struct Limits {
        std::size_t records = 10000; // records waiting for the broker
        int inflight = 100;          // messages handed to libmosquitto and not yet acknowledged
        int connectTimeoutMs = 10000;
        int firstBackoffMs = 1000;
        int lastBackoffMs = 30000;
    };
    // Called on the client's thread for each message on <prefix>/pontos/<serial>/<io>/comando;
    // `retained` is the message's retain flag, set when the broker replays a stored message at a
    // (re)subscription.
    using CommandHandler = std::function<void(const QString& serie, const QString& io,
                                              const QByteArray& payload, bool retained)>;

    MqttClient();
    explicit MqttClient(Limits limits);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // New settings: a connection with other settings is closed cleanly and opened with these;
    // an empty host closes it and connects nowhere. Returns at once.
    void configure(const MqttSettings& settings);
    // Clean stop: "offline" is published (waiting at most about a second for the broker), the
    // connection is closed and the thread ends.
    void stop();

    // <prefix>/pontos/<key>, retained.
    void publishPoint(const QString& key, const QByteArray& payload);
    // <prefix>/<suffix>, retained, QoS 1: a state, of which only the newest waits for the broker
    // ("modulos/<serial>/saude").
    void publishState(const QString& suffix, const QByteArray& payload);
    // <prefix>/<suffix>, QoS 1, through the bounded queue: "eventos", "totais", and the topics of
    // other features ("alarmes").
    void publishRecord(const QString& suffix, const QByteArray& payload, bool retained = false);
    void publish(const QString& suffix, const QJsonObject& object, bool retained = false);

    void setCommandHandler(CommandHandler handler);

    MqttStatus status() const;
    QString topicPrefix() const;

private:
    struct Record {
        QString suffix;
        QByteArray payload;
        bool retained = false;
    };
    enum class Outcome { Stopped, Reconfigured, Failed };

    void run();
    // A new mosquitto object for these settings; why it cannot be made, in Portuguese.
    QString build(const MqttSettings& s);
    // One connection attempt and, once connected, its life.
    Outcome session(const MqttSettings& s, std::uint64_t generation, bool first);
    void closeCleanly();
    void wake();
    void drainWake();
    void setState(MqttStatus::State state, const QString& reason = {});
    // Hands waiting messages to libmosquitto while the in-flight limit allows.
    void flush();
    bool publishNow(const QString& topic, const QByteArray& payload, bool retained);

    // The connection is accepted: "online", the subscription, every state again.
    void connected();
    static void onConnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* msg);

    const Limits limits_;
    int wakeFd_ = -1;
    std::atomic<bool> wakePending_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    MqttSettings settings_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    MqttStatus status_;
    std::map<QString, QByteArray> states_; // the newest of every state seen, by suffix
    std::deque<QString> dirty_;            // states waiting, in order of their first change
    std::set<QString> dirtySet_;
    std::deque<Record> records_;
    CommandHandler handler_;

    // The client thread's own.
    mosquitto* mosq_ = nullptr;
    int inflight_ = 0;
    int connack_ = -1;
    bool connected_ = false;
    bool wasConnected_ = false;
    bool justConnected_ = false;
    QString prefix_;
};

// What a failure of libmosquitto means for the operator.
QString mqttErrorText(int mosqError, int errnoValue);
QString mqttConnackText(int code);

} // namespace telvara
