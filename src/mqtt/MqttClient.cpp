/*
 * Runs an MQTT client on its own thread using libmosquitto. Producer threads hand it retained
 * states, keeping only the latest payload per suffix, and queued records in a bounded FIFO, all
 * under mutex_; they nudge the thread through an eventfd. The thread builds a client for the
 * current settings generation, connects, flushes the outbox within the in-flight limit, announces
 * online and offline on prefix/estado, and retries with a doubling back-off. A configure() call
 * bumps the generation, which makes the thread close and rebuild. Incoming commands on
 * prefix/pontos/+/+/comando are passed to the handler on that thread.
 */
#include "mqtt/MqttClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringList>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace telvara {

namespace {

using Clock = std::chrono::steady_clock;

// mosquitto_lib_init runs once per process, however many clients are made.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

} // namespace

QString mqttConnackText(int code) {
    // These are the CONNACK return codes of MQTT 3.1.1; codes 4 and 5 (bad credentials, not
    // authorised) give the same text.
    switch (code) {
    case 1:
        return QStringLiteral("o servidor MQTT recusou a versão do protocolo");
    case 2:
        return QStringLiteral("o servidor MQTT recusou o identificador do cliente");
    case 3:
        return QStringLiteral("o servidor MQTT está indisponível");
    case 4:
    case 5:
        return QStringLiteral("o servidor MQTT recusou o usuário ou a senha");
    default:
        return QStringLiteral("o servidor MQTT recusou a conexão (código %1)").arg(code);
    }
}

QString mqttErrorText(int mosqError, int errnoValue) {
    switch (mosqError) {
    case MOSQ_ERR_TLS:
        return QStringLiteral("falha de TLS: certificado do servidor não confere com a CA ou "
                              "arquivo de certificado inválido");
    case MOSQ_ERR_EAI:
        return QStringLiteral("nome do servidor MQTT não encontrado");
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        return QStringLiteral("conexão com o servidor MQTT perdida");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("o servidor MQTT parou de responder");
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_NOT_SUPPORTED:
        return QStringLiteral("o servidor MQTT recusou o usuário ou a senha");
    // The library reports a system error, and its cause is in errno as captured by the caller.
    // session also passes ETIMEDOUT itself when the connect deadline passes.
    case MOSQ_ERR_ERRNO:
        if (errnoValue == ECONNREFUSED)
            return QStringLiteral("conexão recusada: nenhum servidor MQTT no endereço e porta");
        if (errnoValue == ETIMEDOUT || errnoValue == EHOSTUNREACH || errnoValue == ENETUNREACH)
            return QStringLiteral("servidor MQTT inalcançável");
        return QStringLiteral("erro de rede (código %1)").arg(errnoValue);
    default:
        // The library's own words are English: the operator gets its code.
        return QStringLiteral("erro do cliente MQTT (código %1)").arg(mosqError);
    }
}

MqttClient::MqttClient()
    : MqttClient(Limits{}) {}

MqttClient::MqttClient(Limits limits)
    : limits_(limits) {
    initLibrary();
    // Non-blocking, so drainWake never stalls. If eventfd fails the descriptor stays negative:
    // wake() skips it, poll ignores a negative entry, and the connected loop still turns every 200
    // ms.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, once wakeFd_ and limits_ are set, since run uses both.
    thread_ = std::thread([this] { run(); });
}

MqttClient::~MqttClient() {
    // The thread is joined before the descriptor it polls is closed.
    stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void MqttClient::configure(const MqttSettings& settings) {
    {
        std::lock_guard lock(mutex_);
        // Identical settings change nothing, so the connection is kept.
        if (settings == settings_)
            return;
        settings_ = settings;
        // A new generation is what tells run and session to drop the current client and build
        // another.
        ++generation_;
    }
    // Both wake-ups are needed: notify ends the condition waits of a disabled or backing-off
    // thread, and wake ends the poll of a connected one.
    changed_.notify_all();
    wake();
}

void MqttClient::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    wake();
    // A second stop finds the thread already joined.
    if (thread_.joinable())
        thread_.join();
}

QString MqttClient::topicPrefix() const {
    std::lock_guard lock(mutex_);
    return settings_.topicPrefix();
}

void MqttClient::publishPoint(const QString& key, const QByteArray& payload) {
    publishState(QStringLiteral("pontos/") + key, payload);
}

void MqttClient::publishState(const QString& suffix, const QByteArray& payload) {
    {
        std::lock_guard lock(mutex_);
        // Only the latest payload per suffix is kept, and dirtySet_ lets a suffix into dirty_ only
        // once. So three updates before a flush publish just the third.
        states_[suffix] = payload;
        if (dirtySet_.insert(suffix).second)
            dirty_.push_back(suffix);
    }
    wake();
}

void MqttClient::publishRecord(const QString& suffix, const QByteArray& payload, bool retained) {
    {
        std::lock_guard lock(mutex_);
        // When the queue is full, the oldest record is dropped and counted in status_.dropped.
        if (records_.size() >= limits_.records) {
            records_.pop_front();
            ++status_.dropped;
        }
        records_.push_back({suffix, payload, retained});
    }
    wake();
}

void MqttClient::publish(const QString& suffix, const QJsonObject& object, bool retained) {
    publishRecord(suffix, QJsonDocument(object).toJson(QJsonDocument::Compact), retained);
}

void MqttClient::setCommandHandler(CommandHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

MqttStatus MqttClient::status() const {
    std::lock_guard lock(mutex_);
    MqttStatus s = status_;
    // waiting counts queued records plus states not yet sent.
    s.waiting = records_.size() + dirty_.size();
    return s;
}

void MqttClient::wake() {
    // One wake-up per batch: the client's thread lowers the flag before it takes the outbox.
    if (wakeFd_ >= 0 && !wakePending_.exchange(true)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    }
}

void MqttClient::drainWake() {
    // Read first, then lower the flag: lowered first, a wake-up written in between would be read
    // away with this one and leave the flag up, and every later wake-up would be skipped until
    // the poll's time-out.
    std::uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(wakeFd_, &value, sizeof value);
    wakePending_.store(false);
}

void MqttClient::setState(MqttStatus::State state, const QString& reason) {
    std::lock_guard lock(mutex_);
    status_.state = state;
    status_.reason = reason;
}

void MqttClient::run() {
    // builtFor is the settings generation mosq_ was made for; backoff is the wait before the next
    // attempt.
    std::uint64_t builtFor = 0;
    int backoff = limits_.firstBackoffMs;
    const auto waitForChange = [this](std::uint64_t generation) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || generation_ != generation; });
    };
    for (;;) {
        MqttSettings s;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            if (stopping_)
                break;
            s = settings_;
            generation = generation_;
        }
        // With disabled or invalid settings, no client is kept and the state becomes Off or Down
        // with the reason. The thread then sleeps until configure or stop.
        if (!s.enabled() || !s.problem().isEmpty()) {
            if (mosq_) {
                mosquitto_destroy(mosq_);
                mosq_ = nullptr;
            }
            setState(s.enabled() ? MqttStatus::State::Down : MqttStatus::State::Off, s.problem());
            waitForChange(generation);
            continue;
        }
        bool first = false;
        // A new client is built for the first attempt and after each settings change, with the
        // back-off reset; otherwise the same client reconnects.
        if (!mosq_ || builtFor != generation) {
            if (mosq_)
                mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            builtFor = generation;
            backoff = limits_.firstBackoffMs;
            const QString problem = build(s);
            if (!problem.isEmpty()) {
                setState(MqttStatus::State::Down, problem);
                waitForChange(generation);
                continue;
            }
            // first makes session connect rather than reconnect.
            first = true;
        }
        const Outcome o = session(s, generation, first);
        if (o == Outcome::Stopped)
            break;
        if (o == Outcome::Reconfigured)
            continue;
        // A session that did connect resets the back-off, so a dropped link is retried quickly.
        if (wasConnected_)
            backoff = limits_.firstBackoffMs;
        wasConnected_ = false;
        {
            std::unique_lock lock(mutex_);
            // The predicate turns true on stop or a new configuration, and the loop then goes
            // round at once. A plain time-out doubles the wait instead.
            if (changed_.wait_for(lock, std::chrono::milliseconds(backoff),
                                  [&] { return stopping_ || generation_ != generation; }))
                continue;
        }
        // Starting from firstBackoffMs b, the waits run b, 2b, 4b and so on, held at
        // lastBackoffMs.
        backoff = std::min(backoff * 2, limits_.lastBackoffMs);
    }
    if (mosq_)
        mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    setState(MqttStatus::State::Off);
}

QString MqttClient::build(const MqttSettings& s) {
    // Clean session, with this as the user data that the static callbacks cast back.
    mosq_ = mosquitto_new(utf8(s.effectiveClientId()).constData(), true, this);
    if (!mosq_)
        return QStringLiteral("não foi possível criar o cliente MQTT");
    // A new client starts with nothing in flight.
    inflight_ = 0;
    prefix_ = s.topicPrefix();
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(limits_.inflight));
    mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
    mosquitto_publish_callback_set(mosq_, &MqttClient::onPublish);
    mosquitto_message_callback_set(mosq_, &MqttClient::onMessage);
    const QByteArray will = utf8(prefix_ + QStringLiteral("/estado"));
    // The will is a retained "offline" (7 bytes) at QoS 1 on prefix/estado, which the broker sends
    // if the link drops without a DISCONNECT.
    mosquitto_will_set(mosq_, will.constData(), 7, "offline", 1, true);
    if (!s.user.isEmpty())
        mosquitto_username_pw_set(mosq_, utf8(s.user).constData(),
                                  s.password.isEmpty() ? nullptr : utf8(s.password).constData());
    if (s.tls()) {
        // The CA file is passed for TLS. The client certificate and key paths are each null when
        // empty, and no CA directory or key password callback is given.
        const int rc = mosquitto_tls_set(
            mosq_, QFile::encodeName(s.tlsCa).constData(), nullptr,
            s.tlsCert.isEmpty() ? nullptr : QFile::encodeName(s.tlsCert).constData(),
            s.tlsKey.isEmpty() ? nullptr : QFile::encodeName(s.tlsKey).constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return QStringLiteral("o arquivo da CA ou do certificado do cliente não pode ser lido");
    }
    return {};
}

MqttClient::Outcome MqttClient::session(const MqttSettings& s, std::uint64_t generation,
                                        bool first) {
    setState(MqttStatus::State::Connecting);
    // connack_ stays -1 until onConnect records the broker's answer.
    connack_ = -1;
    connected_ = false;
    justConnected_ = false;
    errno = 0;
    int rc = first ? mosquitto_connect_async(mosq_, utf8(s.host).constData(), s.port, s.keepAlive)
                   : mosquitto_reconnect_async(mosq_);
    // errno is read at once, before anything else can change it, so MOSQ_ERR_ERRNO can be
    // explained.
    int err = errno;
    const auto fail = [&](int code, int errnoValue) {
        // A refusal in CONNACK takes priority over the library's error code.
        const QString why =
            connack_ > 0 ? mqttConnackText(connack_) : mqttErrorText(code, errnoValue);
        connected_ = false;
        setState(MqttStatus::State::Down, why);
        return Outcome::Failed;
    };
    if (rc != MOSQ_ERR_SUCCESS)
        return fail(rc, err);
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits_.connectTimeoutMs);
    for (;;) {
        bool stopping = false, reconfigured = false;
        {
            std::lock_guard lock(mutex_);
            stopping = stopping_;
            reconfigured = generation_ != generation;
        }
        // Checked on every turn, so a stop or reconfiguration waits at most one loop or poll
        // interval.
        if (stopping || reconfigured) {
            closeCleanly();
            return stopping ? Outcome::Stopped : Outcome::Reconfigured;
        }
        if (!connected_) {
            // The library's own loop takes the connection through TCP, TLS and CONNACK.
            errno = 0;
            // While connecting, the library's loop runs with a 50 ms wait, and onConnect is called
            // from inside it.
            rc = mosquitto_loop(mosq_, 50, 1);
            err = errno;
            // connected() runs here, outside the callback, as the note on onConnect requires.
            if (justConnected_) {
                justConnected_ = false;
                connected();
            }
            if (connack_ > 0)
                return fail(MOSQ_ERR_CONN_REFUSED, 0);
            if (rc != MOSQ_ERR_SUCCESS)
                return fail(rc, err);
            // The deadline covers TCP, TLS and CONNACK together; passing it is reported as a
            // time-out.
            if (!connected_ && Clock::now() >= deadline)
                return fail(MOSQ_ERR_ERRNO, ETIMEDOUT);
            continue;
        }
        // Connected: wait on the socket and on the producers' wake-up at once.
        flush();
        const int sock = mosquitto_socket(mosq_);
        if (sock < 0)
            return fail(MOSQ_ERR_NO_CONN, 0);
        pollfd fds[2] = {
            {sock, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0},
            {wakeFd_, POLLIN, 0}};
        ::poll(fds, 2, 200);
        if (fds[1].revents & POLLIN)
            drainWake();
        errno = 0;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            rc = mosquitto_loop_read(mosq_, 10);
            if (rc != MOSQ_ERR_SUCCESS)
                return fail(rc, errno);
        }
        if (mosquitto_want_write(mosq_)) {
            rc = mosquitto_loop_write(mosq_, 10);
            // NO_CONN from the write side is let through; the read or misc step reports the loss.
            if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
                return fail(rc, errno);
        }
        // Keepalive pings and their timing are handled here, and a missed answer fails the
        // session.
        rc = mosquitto_loop_misc(mosq_);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(rc, errno);
    }
}

void MqttClient::closeCleanly() {
    if (connected_) {
        // What waits goes first (within the second below), then "offline" before the DISCONNECT,
        // which keeps the broker from sending the will.
        flush();
        publishNow(prefix_ + QStringLiteral("/estado"), QByteArrayLiteral("offline"), true);
        // Waits up to one second for acknowledgements of what is in flight, including "offline",
        // stopping early if the loop fails.
        const auto until = Clock::now() + std::chrono::milliseconds(1000);
        while (inflight_ > 0 && Clock::now() < until &&
               mosquitto_loop(mosq_, 20, 1) == MOSQ_ERR_SUCCESS) {
        }
        mosquitto_disconnect(mosq_);
        // One more loop turn sends the DISCONNECT.
        mosquitto_loop(mosq_, 20, 1);
    } else {
        mosquitto_disconnect(mosq_);
    }
    connected_ = false;
}

// Published at QoS 1, so each message counts as in flight until onPublish. If the library refuses
// it, false is returned without counting.
bool MqttClient::publishNow(const QString& topic, const QByteArray& payload, bool retained) {
    const QByteArray t = utf8(topic);
    const int rc =
        mosquitto_publish(mosq_, nullptr, t.constData(), static_cast<int>(payload.size()),
                          payload.constData(), 1, retained);
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    ++inflight_;
    return true;
}

void MqttClient::flush() {
    struct Item {
        QString topic;
        QByteArray payload;
        bool retained;
        QString stateKey; // empty for a record
    };
    std::vector<Item> batch;
    while (connected_ && inflight_ < limits_.inflight) {
        batch.clear();
        {
            // Taken in one step as many as may go now; states first: they are few, and each
            // replaces its own older one.
            std::lock_guard lock(mutex_);
            // With an in-flight limit of 20 and 18 unacknowledged, two items are taken.
            const int room = limits_.inflight - inflight_;
            while (static_cast<int>(batch.size()) < room && !dirty_.empty()) {
                QString key = std::move(dirty_.front());
                dirty_.pop_front();
                dirtySet_.erase(key);
                // The state's payload is read now, so the newest value goes out even if it changed
                // after being queued.
                batch.push_back({prefix_ + QLatin1Char('/') + key, states_[key], true, key});
            }
            while (static_cast<int>(batch.size()) < room && !records_.empty()) {
                Record r = std::move(records_.front());
                records_.pop_front();
                batch.push_back({prefix_ + QLatin1Char('/') + r.suffix, std::move(r.payload),
                                 r.retained, QString()});
            }
        }
        if (batch.empty())
            return;
        std::size_t sent = 0;
        while (sent < batch.size() &&
               publishNow(batch[sent].topic, batch[sent].payload, batch[sent].retained))
            ++sent;
        // Publishing happens outside the lock, so producers are not held up by the library.
        std::lock_guard lock(mutex_);
        status_.published += sent;
        if (sent == batch.size())
            continue;
        // The connection is failing: what was not handed over goes back to the head.
        for (std::size_t k = batch.size(); k-- > sent;) {
            // Walking back from the last unsent item while pushing to the front keeps the original
            // order at the head.
            Item& it = batch[k];
            if (!it.stateKey.isEmpty()) {
                // A state already re-queued by a newer update stays where it is.
                if (dirtySet_.insert(it.stateKey).second)
                    dirty_.push_front(it.stateKey);
            } else {
                // If the record queue is full, the returned record is dropped and counted like any
                // other drop.
                if (records_.size() >= limits_.records) {
                    ++status_.dropped;
                    continue;
                }
                // The prefix and slash are cut off again, since flush adds the current prefix when
                // it sends.
                records_.push_front(
                    {it.topic.mid(prefix_.size() + 1), std::move(it.payload), it.retained});
            }
        }
        return;
    }
}

void MqttClient::onConnect(mosquitto*, void* self, int rc) {
    // Only noted here: publishing from inside the library's callback would take its locks in
    // another order than everywhere else.
    auto* c = static_cast<MqttClient*>(self);
    c->connack_ = rc;
    if (rc == 0)
        c->justConnected_ = true;
}

void MqttClient::connected() {
    connected_ = true;
    wasConnected_ = true;
    // The retained "online" replaces the will on prefix/estado.
    publishNow(prefix_ + QStringLiteral("/estado"), QByteArrayLiteral("online"), true);
    const QByteArray filter = utf8(prefix_ + QStringLiteral("/pontos/+/+/comando"));
    // Commands arrive on prefix/pontos/<a>/<b>/comando at QoS 1, and onMessage splits out the two
    // wildcard levels.
    mosquitto_subscribe(mosq_, nullptr, filter.constData(), 1);
    // Every state again: the broker may have lost its retained messages while away.
    std::lock_guard lock(mutex_);
    for (const auto& [key, payload] : states_)
        if (dirtySet_.insert(key).second)
            dirty_.push_back(key);
    status_.state = MqttStatus::State::Connected;
    status_.reason.clear();
}

void MqttClient::onPublish(mosquitto*, void* self, int) {
    auto* c = static_cast<MqttClient*>(self);
    // Guarded so that a stray acknowledgement cannot take the count below zero.
    if (c->inflight_ > 0)
        --c->inflight_;
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* msg) {
    auto* c = static_cast<MqttClient*>(self);
    const QString topic = QString::fromUtf8(msg->topic);
    const QString head = c->prefix_ + QStringLiteral("/pontos/");
    if (!topic.startsWith(head))
        return;
    const QStringList levels = topic.mid(head.size()).split(QLatin1Char('/'));
    if (levels.size() != 3 || levels[2] != QLatin1String("comando"))
        return;
    // Exactly payloadlen bytes are copied, so the payload need not end with a zero byte.
    const QByteArray payload(static_cast<const char*>(msg->payload), msg->payloadlen);
    CommandHandler handler;
    {
        std::lock_guard lock(c->mutex_);
        // The handler is copied under the lock and called without it, so it can call publish
        // without blocking on mutex_, which is not recursive.
        handler = c->handler_;
    }
    if (handler)
        handler(levels[0], levels[1], payload, msg->retain);
}

} // namespace telvara
