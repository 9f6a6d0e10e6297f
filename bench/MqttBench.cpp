// The broker link under load, against a Mosquitto broker started here on loopback: messages per
// second against a bare libmosquitto publisher sending the same payloads in the same run; the
// delay from a point's change (as a status frame makes it) to its message at a subscriber, and
// how long the window's step holds the point-table lock; and a broker away for a while under that
// load: memory, the points' last states and the events within the queue's bound, in order.
//
//   mqtt-bench [--seconds S] [--down S]

#include "BenchOptions.h"
#include "ResidentMemory.h"
#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "mqtt/MqttLink.h"
#include "points/PointTable.h"
#include "records/EventLog.h"
#include "records/TotalizerLog.h"
#include "support/MosquittoBroker.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace telvara;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

const char* verdict(bool ok) {
    return ok ? "met" : "MISSED";
}

// Nanoseconds on the steady clock; both the changing thread and the subscriber's callback read
// this clock, so their difference is a delay within this process.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

// A subscriber that counts, and keeps what the figures need.
class Subscriber {
public:
    // Passes itself as the library's user data so the plain callbacks can reach it; the
    // subscription is made in the connect callback, so it is repeated on each reconnect, at QoS 1.
    Subscriber(std::uint16_t port, const char* filter)
        : filter_(filter) {
        m_ = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Subscriber*>(self)->subscribed = true;
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* m) {
            static_cast<Subscriber*>(self)->received(m);
        });
        // Reconnects are tried every second, without backoff.
        mosquitto_reconnect_delay_set(m_, 1, 1, false);
        mosquitto_connect_async(m_, "127.0.0.1", port, 30);
        // From here the callbacks run on the library's own thread, which is why subscribed and
        // count are atomic and the kept figures sit behind mutex.
        mosquitto_loop_start(m_);
    }
    ~Subscriber() {
        mosquitto_disconnect(m_);
        // The loop thread is stopped before the handle it uses is destroyed.
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
    }
    bool waitSubscribed() {
        // Waits at most 1000 × 10 ms, about 10 s; the callers below go on whatever it returns.
        for (int i = 0; i < 1000 && !subscribed; ++i)
            std::this_thread::sleep_for(10ms);
        return subscribed;
    }

    std::atomic<bool> subscribed{false};
    std::atomic<long> count{0};
    std::mutex mutex;
    std::vector<double> delaysMs;            // points whose "valor" carries their change's moment
    std::vector<long> events;                // sequence numbers on .../eventos, as they came
    std::map<std::string, std::string> last; // the newest "lido" per point topic

private:
    void received(const mosquitto_message* m) {
        const std::int64_t at = nowNs();
        // Every message is counted, whatever its topic; only point and event topics are parsed
        // further.
        ++count;
        const std::string topic = m->topic;
        if (topic.find("/pontos/") == std::string::npos &&
            topic.find("/eventos") == std::string::npos)
            return;
        const QJsonObject o =
            QJsonDocument::fromJson(QByteArray(static_cast<const char*>(m->payload), m->payloadlen))
                .object();
        std::lock_guard lock(mutex);
        // Events keep their arrival order, which the broker-away run checks against the numbers it
        // raised.
        if (topic.find("/eventos") != std::string::npos) {
            events.push_back(o.value("seq").toInteger());
            return;
        }
        // A later message for the same point replaces the earlier, so last holds the newest state
        // per topic.
        last[topic] = o.value("lido").toString().toStdString();
        const QString valor = o.value("valor").toString();
        // A value of 't' followed by a nanosecond stamp gives the delay: stamp 5000000000 arriving
        // at 5012000000 is 12.0 ms.
        if (valor.startsWith('t'))
            delaysMs.push_back(static_cast<double>(at - valor.mid(1).toLongLong()) / 1e6);
    }

    std::string filter_;
    mosquitto* m_ = nullptr;
};

// Takes a copy, so the caller's vector stays unsorted; the index is p × n capped at n − 1: with
// 1000 values p = 0.5 picks index 500 and p = 1.0 the largest.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// 34 modules: every row an input, as many rows as the table gives them.
void fillTable(PointTable& t) {
    // Rows are added under the table's lock, Total_disp counting them up to 34 × 3 = 102.
    auto lock = t.lock();
    const int rowsPerModule = 3;
    for (int m = 0; m < 34; ++m)
        for (int io = 1; io <= rowsPerModule; ++io) {
            const int r = t.Total_disp++;
            t.setCell(col::Numero, r, QStringLiteral("%1").arg(m + 1, 5, 10, QChar('0')) + "30");
            t.setCell(col::IP, r, QStringLiteral("127.0.0.%1").arg(m + 2));
            t.setCell(col::Modelo, r, QStringLiteral("VOLK-Unda"));
            t.setCell(col::IO, r, QString::number(io));
            t.setCell(col::Tipo, r, QStringLiteral("ENTRADA DIG"));
            t.setCell(col::StLido, r, QStringLiteral("OFF"));
            t.setCell(col::StCom, r, QStringLiteral("OFF"));
            t.setCell(col::Evento, r, QStringLiteral("Conectado"));
        }
}

void flipAll(PointTable& t, int round) {
    auto lock = t.lock();
    // Odd rounds set every input ON and even ones OFF, so each round changes all rows.
    for (int r = 0; r < t.Total_disp; ++r)
        t.setCell(col::StLido, r, round % 2 ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

// Polls every 5 ms; a condition already true returns at once, and false comes only after the limit
// has passed.
bool waitFor(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    const auto end = Steady::now() + limit;
    while (!holds()) {
        if (Steady::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One panel link with its own point table, event and totalizer logs; the table is filled before
// the link is made, and the settings are applied last.
struct Run {
    PointTable table;
    EventLog events{SystemClock::instance(), LocaleFormats::brazilian()};
    TotalizerLog totals;
    std::unique_ptr<MqttLink> link;
    explicit Run(std::uint16_t port, const QString& prefix) {
        fillTable(table);
        link = std::make_unique<MqttLink>(table, events, totals, SystemClock::instance());
        MqttSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = port;
        s.prefix = prefix;
        link->apply(s);
    }
    bool connected() const { return link->status().state == MqttStatus::State::Connected; }
};

} // namespace

int main(int argc, char** argv) {
    // Each load run lasts seconds, and the delay run uses seconds * 2 for each of its halves; the
    // broker stays away for down seconds.
    int seconds = 5, down = 60;
    if (const int exit = telvara::bench::readOptions(
            argc, argv,
            "usage: mqtt-bench [--seconds S] [--down S]\n"
            "\n"
            "The broker link under load, against a Mosquitto broker it starts on loopback:\n"
            "throughput against a bare publisher, delay to a subscriber, the window step's hold\n"
            "of the point-table lock, and the broker away under that load.\n"
            "  --seconds S   seconds of each load run (default 5)\n"
            "  --down S      seconds the broker is away (default 60)\n"
            "  -h, --help    this text\n",
            {telvara::bench::number("--seconds", seconds, 1, 3600),
             telvara::bench::number("--down", down, 1, 3600)});
        exit >= 0)
        return exit;
    QCoreApplication app(argc, argv);
    mosquitto_lib_init();
    // Room for the whole backlog of the broker-away run.
    test::MosquittoBroker broker({.extraConfig = {QStringLiteral("max_queued_messages 100000")}});
    if (!broker.start()) {
        std::fprintf(stderr, "mqtt-bench: mosquitto did not start\n");
        return 1;
    }
    std::printf("MQTT link, broker on 127.0.0.1:%u, 34 modules x 3 inputs\n", broker.port());

    // 1. Throughput: the panel's path, then a bare publisher with the same payloads.
    double panelRate = 0, bareRate = 0;
    {
        // The subscriber connects before the panel's link so it is subscribed when the first
        // messages go out; each run has its own prefix, so runs never count each other's messages.
        Subscriber sub(broker.port(), "bench/a/#");
        sub.waitSubscribed();
        Run run(broker.port(), QStringLiteral("bench/a"));
        waitFor([&] { return run.connected(); }, 10s);
        // Messages counted before the timed part, such as any published when the link connected,
        // are left out of the rate.
        const long before = sub.count;
        const auto t0 = Steady::now();
        int round = 0;
        while (Steady::now() - t0 < std::chrono::seconds(seconds)) {
            flipAll(run.table, ++round);
            run.link->publishChangedPoints();
            // As fast as the client takes them: the next round once half of this one is handed
            // over, so that the client never waits for the step.
            while (run.link->status().waiting > 50)
                std::this_thread::sleep_for(500us);
        }
        // After the timed loop the link's queue is drained and 200 ms allowed for delivery; the
        // rate divides by all of that time, so the drain counts against the panel.
        waitFor([&] { return run.link->status().waiting == 0; }, 30s);
        std::this_thread::sleep_for(200ms);
        panelRate = static_cast<double>(sub.count - before) /
                    std::chrono::duration<double>(Steady::now() - t0).count();
    }
    {
        Subscriber sub(broker.port(), "bench/b/#");
        sub.waitSubscribed();
        // The bare publisher keeps its own count of unacknowledged messages: raised before each
        // publish, lowered in the publish callback, and capped at the library's 100 in flight.
        mosquitto* m = mosquitto_new("bare", true, nullptr);
        std::atomic<int> inflight{0};
        mosquitto_user_data_set(m, &inflight);
        mosquitto_max_inflight_messages_set(m, 100);
        mosquitto_publish_callback_set(
            m, [](mosquitto*, void* ud, int) { --*static_cast<std::atomic<int>*>(ud); });
        mosquitto_connect(m, "127.0.0.1", broker.port(), 30);
        mosquitto_loop_start(m);
        std::vector<std::pair<std::string, QByteArray>> payloads;
        // One payload per row, 102 as in the panel's table, built by the same pointPayload
        // function the panel uses.
        for (int r = 0; r < 102; ++r) {
            PointState p{QStringLiteral("0000130"),
                         "VOLK-Unda",
                         "127.0.0.2",
                         QString::number(r),
                         "ENTRADA DIG",
                         "",
                         "ON",
                         "OFF",
                         "",
                         "",
                         "Conectado"};
            payloads.emplace_back("bench/b/pontos/" + std::to_string(r),
                                  pointPayload(p, QDateTime::currentDateTime()));
        }
        const long before = sub.count;
        const auto t0 = Steady::now();
        std::size_t i = 0;
        while (Steady::now() - t0 < std::chrono::seconds(seconds)) {
            // At the cap it waits 20 µs rather than queuing more in the library.
            if (inflight >= 100) {
                std::this_thread::sleep_for(20us);
                continue;
            }
            // Payloads are sent round and round in order: the 103rd publish reuses the first.
            const auto& [topic, payload] = payloads[i++ % payloads.size()];
            ++inflight;
            mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                              payload.constData(), 1, true);
        }
        // The drain and pause mirror the panel's run so the two rates are taken the same way.
        waitFor([&] { return inflight <= 0; }, 30s);
        std::this_thread::sleep_for(200ms);
        bareRate = static_cast<double>(sub.count - before) /
                   std::chrono::duration<double>(Steady::now() - t0).count();
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, true);
        mosquitto_destroy(m);
    }
    // With the panel at 8000 messages/s and the bare publisher at 9500, the ratio is 0.84 and the
    // target is met.
    const double ratio = bareRate > 0 ? panelRate / bareRate : 0;
    std::printf("messages per second: panel %.0f, bare libmosquitto %.0f, ratio %.2f "
                "(target >= 0.80): %s\n",
                panelRate, bareRate, ratio, verdict(ratio >= 0.8));

    // 2. Delay from a change to its message: changes made as a frame's processing makes them,
    // on another thread, and the window's 20 ms step. The frames' waits for the point-table
    // lock, with the step and then without it, are what the step can add to a module's answer.
    {
        Subscriber sub(broker.port(), "bench/c/#");
        sub.waitSubscribed();
        Run run(broker.port(), QStringLiteral("bench/c"));
        waitFor([&] { return run.connected(); }, 10s);
        std::atomic<bool> running{true}, stepping{true};
        std::vector<double> waitsWithUs, waitsWithoutUs; // the frames' thread's alone until joined
        std::thread frames([&] {
            // A fixed seed makes the choice of rows and pauses the same on every run.
            std::mt19937 pick(7);
            int n = 0;
            while (running) {
                {
                    // Only the wait to get the lock is timed, filed by whether the step is still
                    // running.
                    const auto asked = Steady::now();
                    auto lock = run.table.lock();
                    (stepping ? waitsWithUs : waitsWithoutUs)
                        .push_back(std::chrono::duration<double, std::micro>(Steady::now() - asked)
                                       .count());
                    // A random row gets a new state and, in its displayed value, the moment of the
                    // change.
                    const int r =
                        static_cast<int>(pick() % static_cast<unsigned>(run.table.Total_disp));
                    run.table.setCell(col::StLido, r,
                                      ++n % 2 ? QStringLiteral("ON") : QStringLiteral("OFF"));
                    run.table.setCell(col::ValorExibido, r, QStringLiteral("t%1").arg(nowNs()));
                }
                // Between frames it sleeps from 500 to 4499 µs.
                std::this_thread::sleep_for(std::chrono::microseconds(500 + pick() % 4000));
            }
        });
        std::vector<double> holdsUs;
        const auto t0 = Steady::now();
        auto next = t0;
        // Steps follow a 20 ms schedule for seconds * 2; each sleep aims at the next slot rather
        // than 20 ms after the last step ended.
        while (Steady::now() - t0 < std::chrono::seconds(seconds * 2)) {
            next += 20ms;
            std::this_thread::sleep_until(next);
            const auto a = Steady::now();
            run.link->publishChangedPoints();
            // The whole call is timed, which includes its locked copy of the rows.
            holdsUs.push_back(std::chrono::duration<double, std::micro>(Steady::now() - a).count());
        }
        // The same frames without the step; what they change is not published, so the delays
        // above stay the step's.
        stepping = false;
        // Frames go on for as long again without any step.
        std::this_thread::sleep_for(std::chrono::seconds(seconds * 2));
        running = false;
        frames.join();
        // Whatever the last steps queued is delivered before the delays are read.
        waitFor([&] { return run.link->status().waiting == 0; }, 10s);
        std::this_thread::sleep_for(200ms);
        std::vector<double> delays;
        {
            // The delays are copied under the subscriber's lock, since its callback thread may
            // still be adding.
            std::lock_guard lock(sub.mutex);
            delays = sub.delaysMs;
        }
        const double p50 = percentile(delays, 0.5), p99 = percentile(delays, 0.99);
        std::printf("change to message at a subscriber: p50 %.1f ms, p99 %.1f ms over %zu "
                    "(target p99 <= 50 ms): %s\n",
                    p50, p99, delays.size(), verdict(!delays.empty() && p99 <= 50));
        std::printf("window step (the lock is held only to copy the rows): p99 %.0f us, max %.0f "
                    "us\n",
                    percentile(holdsUs, 0.99), percentile(holdsUs, 1.0));
        // A frame waits for the lock only while a step copies; bench/run gives the answer
        // latency itself.
        std::printf("a frame's wait for the point-table lock: with the step p99 %.0f us, max %.0f "
                    "us; without it p99 %.0f us, max %.0f us (over %zu and %zu frames)\n",
                    percentile(waitsWithUs, 0.99), percentile(waitsWithUs, 1.0),
                    percentile(waitsWithoutUs, 0.99), percentile(waitsWithoutUs, 1.0),
                    waitsWithUs.size(), waitsWithoutUs.size());
    }

    // 3. The broker away under load.
    {
        Run run(broker.port(), QStringLiteral("bench/d"));
        waitFor([&] { return run.connected(); }, 10s);
        // The first states are published and delivered before the broker stops, so what piles up
        // while it is away is only the load below.
        run.link->publishChangedPoints();
        waitFor([&] { return run.link->status().waiting == 0; }, 10s);
        broker.stop();
        waitFor([&] { return !run.connected(); }, 10s);
        const long rss0 = residentKb();
        long rssMax = rss0;
        // With the default 60 s at 500 events a second, 30000 are raised, and the newest 10000 are
        // the ones expected to arrive.
        const std::size_t bound = 10000;
        long seq = 0;
        const auto t0 = Steady::now();
        int round = 0;
        while (Steady::now() - t0 < std::chrono::seconds(down)) {
            flipAll(run.table, ++round);
            run.link->publishChangedPoints();
            for (int k = 0; k < 10; ++k) // 500 events a second
                run.link->client().publishRecord(
                    QStringLiteral("eventos"),
                    QJsonDocument(QJsonObject{{"seq", static_cast<qint64>(++seq)}})
                        .toJson(QJsonDocument::Compact));
            // Memory is sampled once per 20 ms round and the highest reading kept.
            rssMax = std::max(rssMax, residentKb());
            std::this_thread::sleep_for(20ms);
        }
        // The status is taken while the broker is still away, so waiting and dropped show the
        // backlog at the end of the outage.
        const MqttStatus away = run.link->status();
        if (!broker.start()) {
            std::fprintf(stderr, "mqtt-bench: mosquitto did not start again\n");
            return 1;
        }
        // The new subscriber starts only once the broker is back.
        Subscriber sub(broker.port(), "bench/d/#");
        sub.waitSubscribed();
        // The link has 45 s to reconnect and 60 s more to empty its queue.
        const bool back = waitFor([&] { return run.connected(); }, 45s);
        waitFor([&] { return run.link->status().waiting == 0; }, 60s);
        std::this_thread::sleep_for(500ms);
        std::vector<long> got;
        std::map<std::string, std::string> last;
        {
            std::lock_guard lock(sub.mutex);
            got = sub.events;
            last = sub.last;
        }
        // If seq is 30000, kept is 10000 and the first event expected is 20001; below the bound
        // every event is expected, starting from 1.
        const std::size_t kept = std::min(static_cast<std::size_t>(seq), bound);
        const long firstKept = seq - static_cast<long>(kept) + 1;
        // The order check needs exactly kept events, each one more than the last, starting at
        // firstKept.
        bool inOrder = got.size() == kept;
        for (std::size_t i = 0; inOrder && i < got.size(); ++i)
            inOrder = got[i] == firstKept + static_cast<long>(i);
        int statesRight = 0;
        {
            auto lock = run.table.lock();
            for (int r = 0; r < run.table.Total_disp; ++r) {
                // A point's topic is the prefix, pontos, its module number and its input number:
                // row 0 gives bench/d/pontos/0000130/1.
                const std::string topic = "bench/d/pontos/" +
                                          run.table.cell(col::Numero, r).toStdString() + "/" +
                                          run.table.cell(col::IO, r).toStdString();
                // A point counts as right only when its newest delivered "lido" equals its state
                // in the table.
                statesRight += last.count(topic) &&
                               last[topic] == run.table.cell(col::StLido, r).toStdString();
            }
        }
        std::printf(
            "broker away %d s: resident memory %ld kB -> max %ld kB (+%ld kB), %zu waiting, "
            "%llu dropped: %s\n",
            down, rss0, rssMax, rssMax - rss0, away.waiting,
            static_cast<unsigned long long>(away.dropped),
            verdict(away.waiting <= bound + 102 && rssMax - rss0 < 64 * 1024));
        std::printf("  after it came back (%s): last states of %d/%d points delivered: %s\n",
                    back ? "reconnected" : "NOT reconnected", statesRight, 34 * 3,
                    verdict(statesRight == 34 * 3));
        std::printf("  events: %ld raised, the newest %zu kept (bound %zu), %zu delivered, all in "
                    "order: %s\n",
                    seq, kept, bound, got.size(), verdict(inOrder));
    }
    broker.stop();
    return 0;
}
