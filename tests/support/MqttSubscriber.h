/*
 * The constructor registers three callbacks, each given this object as user data, then connects
 * asynchronously and starts libmosquitto's network thread. The connect callback subscribes at QoS
 * 1, the subscribe callback sets the flag that waitSubscribed polls, and the message callback
 * appends to the list under the mutex. Readers copy or scan that list under the same mutex, and
 * each wait polls every 5 ms against a steady-clock deadline. Because the callbacks hold the raw
 * this pointer, the object cannot be copied, and the destructor stops the thread before destroying
 * the client.
 */
#pragma once

// A plain libmosquitto subscriber on 127.0.0.1, as a dashboard or historian would be: it collects
// every message of its topic filter, retained ones included, for the test to look at.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace telvara::test {

struct MqttMessage {
    QString topic;
    QByteArray payload;
    bool retained = false;
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

class MqttSubscriber {
public:
    MqttSubscriber(std::uint16_t port, const QString& filter, const QString& caFile = {},
                   const QString& user = {}, const QString& password = {})
        : filter_(filter.toUtf8()) {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        // Runs on libmosquitto's thread; rc 0 is an accepted connection, and the filter is
        // subscribed again on every successful connect, reconnects included.
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<MqttSubscriber*>(self);
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, s->filter_.constData(), 1);
        });
        // Once set, subscribed_ stays true; a later disconnect does not clear it.
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<MqttSubscriber*>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<MqttSubscriber*>(self);
            std::lock_guard lock(s->mutex_);
            // Topic and payload are copied out of the library's message, taking exactly payloadlen
            // bytes.
            s->messages_.push_back({QString::fromUtf8(m->topic),
                                    QByteArray(static_cast<const char*>(m->payload), m->payloadlen),
                                    m->retain});
        });
        if (!user.isEmpty())
            mosquitto_username_pw_set(m_, user.toUtf8().constData(), password.toUtf8().constData());
        if (!caFile.isEmpty())
            mosquitto_tls_set(m_, caFile.toUtf8().constData(), nullptr, nullptr, nullptr, nullptr);
        // One second between reconnect attempts, without exponential backoff.
        mosquitto_reconnect_delay_set(m_, 1, 1, false);
        // Keepalive of 30 seconds; the connection is made by the loop thread, so the constructor
        // returns before it stands.
        mosquitto_connect_async(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
    }
    ~MqttSubscriber() {
        mosquitto_disconnect(m_);
        // The network thread is stopped before destroy, so no callback reaches this object after
        // it is gone.
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
    }
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Whether the subscription stands within the limit.
    bool waitSubscribed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitFor([this] { return subscribed_.load(); }, limit);
    }
    std::vector<MqttMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Topics are matched exactly on a copied snapshot; wildcards are not expanded here.
    std::vector<MqttMessage> on(const QString& topic) const {
        std::vector<MqttMessage> out;
        for (const MqttMessage& m : messages())
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    // Publishes as another client would (QoS 1); retained, as `mosquitto_pub -r` does.
    void publish(const QString& topic, const QByteArray& payload, bool retained = false) {
        // The message id is not kept, so the caller cannot tell when the broker has acknowledged.
        mosquitto_publish(m_, nullptr, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                          payload.constData(), 1, retained);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    // Waits until a message satisfies `match`; the first that does, or nothing.
    std::optional<MqttMessage>
    waitMessage(const std::function<bool(const MqttMessage&)>& match,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::optional<MqttMessage> found;
        waitFor(
            [&] {
                // Runs inside waitFor with mutex_ held, so it scans messages_ directly; calling
                // messages() here would lock the same mutex again. The scan goes in arrival order,
                // so the earliest match wins.
                for (const MqttMessage& m : messages_)
                    if (match(m)) {
                        found = m;
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }
    std::optional<MqttMessage>
    waitTopic(const QString& topic, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitMessage([&](const MqttMessage& m) { return m.topic == topic; }, limit);
    }

private:
    // Polls `holds` under the lock.
    bool waitFor(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (holds())
                    return true;
            }
            // The deadline is checked after the condition, so even a zero limit tests once.
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QByteArray filter_;
    mosquitto* m_ = nullptr;
    mutable std::mutex mutex_;
    std::atomic<bool> subscribed_{false};
    std::vector<MqttMessage> messages_;
};

} // namespace telvara::test
