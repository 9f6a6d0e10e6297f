// Module health on the broker: the panel's once-a-second health step publishes each module's
// figures under <prefix>/modulos/<serial>/saude, retained, at a change of its state and once a
// minute, against a real Mosquitto broker and a subscriber standing in for a dashboard.

#include "app/HealthPublisher.h"
#include "app/HealthStep.h"
#include "mqtt/MqttLink.h"
#include "points/PointTable.h"

#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/LogsFixture.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace telvara;
using namespace telvara::test;
using namespace std::chrono_literals;

namespace {

const QString kPrefix = QStringLiteral("telvara/saude");

class MqttHealth : public LogsTest {
protected:
    PointTable table;
    ModuleHealth health{clock};
    DailyHealthStore store; // not opened: the summary waits in memory

    void SetUp() override {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "mqtt_health_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        start(50, 50);
    }
    // What the link does under the point-table lock.
    void counted(const std::function<void()>& what) {
        auto lock = table.lock();
        what();
    }
    static MqttSettings to(std::uint16_t port, const QString& prefix = kPrefix) {
        MqttSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = port;
        s.prefix = prefix;
        return s;
    }
};

// Which modules are due, without a broker: each when first seen, at a change of its state, a
// minute after it was last published; none while the link is off, all again when it comes on or
// moves to another prefix.
TEST_F(MqttHealth, PublishesAModuleWhenFirstSeenAtAChangeOfStateAndOnceAMinute) {
    MqttLink link(table, run->events, run->totals, clock);
    HealthPublisher publisher;
    const std::uint16_t nobody = freePort();
    counted([&] {
        for (int m : {640, 641}) {
            health.connectionOpened(m);
            health.frameReceived(m);
        }
    });
    const auto figures = [&] {
        auto lock = table.lock();
        return health.figures();
    };
    const struct {
        const char* what;
        std::function<void()> act;
        int published;
    } steps[] = {
        {"the link is off", [] {}, 0},
        {"the link comes on", [&] { link.apply(to(nobody)); }, 2},
        {"a second later, nothing changed",
         [&] {
             clock.advanceSecs(1);
             counted([&] { health.frameReceived(640); });
         },
         0},
        {"640 found silent", [&] { counted([&] { health.silenceMarked(640); }); }, 1},
        {"58 s later", [&] { clock.advanceSecs(58); }, 0},
        {"a minute after 641 was published", [&] { clock.advanceSecs(1); }, 1},
        {"a minute after 640 was published", [&] { clock.advanceSecs(1); }, 1},
        {"640 heard again", [&] { counted([&] { health.frameReceived(640); }); }, 1},
        {"641 loses its connection", [&] { counted([&] { health.connectionClosed(641); }); }, 1},
        {"another prefix", [&] { link.apply(to(nobody, QStringLiteral("outra/sala"))); }, 2},
        {"the link goes off", [&] { link.apply({}); }, 0},
        {"and on again", [&] { link.apply(to(nobody)); }, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(s.published, publisher.step(figures(), clock.now(), link));
    }
    EXPECT_EQ(link.status().waiting, 2u) << "the newest of each module waits, not every one";
}

// Through the panel's health step to a real broker: the figures the health window shows, in
// UTF-8 JSON with UTC times, one retained topic per module, the newest kept for a dashboard that
// subscribes later.
TEST_F(MqttHealth, TheHealthStepPublishesEachModulesFiguresRetained) {
    if (!MosquittoBroker::available())
        GTEST_SKIP() << "mosquitto is not installed";
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    const QString filter = kPrefix + QStringLiteral("/modulos/+/saude");
    MqttSubscriber sub(broker.port(), filter);
    ASSERT_TRUE(sub.waitSubscribed());
    MqttLink link(table, run->events, run->totals, clock);
    link.apply(to(broker.port()));
    ASSERT_TRUE(
        eventually([&] { return link.status().state == MqttStatus::State::Connected; }, 10s))
        << link.status().reason.toStdString();
    HealthStep step(table, health, store, clock, &link);
    const QString reason = QStringLiteral("Valor analógico inválido: 'ç1'");

    // (serial, estado) of every message, in order; each step's are handed to the broker before
    // the next step, so that none is replaced by a newer one before it leaves.
    const struct {
        const char* what;
        std::function<void()> act;
        std::vector<QStringList> published;
    } steps[] = {
        {"640 answered five frames a second apart, one refused; 641 sent one; 642 none",
         [&] {
             counted([&] {
                 for (int m : {640, 641, 642})
                     health.connectionOpened(m);
                 health.frameReceived(641);
             });
             for (int i = 0; i < 5; ++i) {
                 clock.advanceSecs(1);
                 counted([&] {
                     health.frameReceived(640);
                     health.frameSent(640, false);
                 });
             }
             counted([&] { health.frameRefused(640, Refusal::BadDigits, reason); });
         },
         {{"0000640", "Normal"}, {"0000641", "Normal"}, {"0000642", "Normal"}}},
        {"a second later, nothing changed",
         [&] {
             clock.advanceSecs(1);
             counted([&] { health.frameReceived(640); });
         },
         {}},
        {"640 not heard for four of its intervals",
         [&] { clock.advanceSecs(4); },
         {{"0000640", "Atrasado"}}},
        {"640 found silent",
         [&] { counted([&] { health.silenceMarked(640); }); },
         {{"0000640", "Desconectado"}}},
        {"half a minute later", [&] { clock.advanceSecs(30); }, {}},
        {"a minute since each was published",
         [&] { clock.advanceSecs(30); },
         {{"0000640", "Desconectado"}, {"0000641", "Normal"}, {"0000642", "Normal"}}},
        {"640 heard again",
         [&] { counted([&] { health.frameReceived(640); }); },
         {{"0000640", "Normal"}}},
        {"640 loses its connection",
         [&] { counted([&] { health.connectionClosed(640); }); },
         {{"0000640", "Sem conexão"}}},
    };
    std::vector<QStringList> expected;
    const auto received = [&] {
        std::vector<QStringList> out;
        for (const MqttMessage& m : sub.messages())
            out.push_back(
                {m.json().value("serie").toString(), m.json().value("estado").toString()});
        return out;
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        const QDateTime now = clock.now();
        step.tick();
        ASSERT_TRUE(eventually([&] { return link.status().waiting == 0; }, 10s));
        expected.insert(expected.end(), s.published.begin(), s.published.end());
        EXPECT_TRUE(eventually([&] { return received().size() >= expected.size(); }, 10s));
        if (&s == &steps[0]) {
            // What the window shows of each, as a dashboard reads it.
            const auto payload = [&](const char* serial) {
                const auto m = sub.waitTopic(
                    kPrefix + QStringLiteral("/modulos/%1/saude").arg(QLatin1String(serial)));
                return m ? m->json() : QJsonObject{};
            };
            const QJsonObject o = payload("0000640");
            EXPECT_EQ(o.value("conexoes").toInt(), 1);
            EXPECT_EQ(o.value("quadros").toInt(), 5);
            EXPECT_EQ(o.value("respostas").toInt(), 5);
            EXPECT_EQ(o.value("comandos").toInt(), 0);
            EXPECT_EQ(o.value("recusados").toInt(), 1);
            EXPECT_EQ(o.value("ultimo_motivo").toString(), reason) << "UTF-8";
            EXPECT_EQ(o.value("silencios").toInt(), 0);
            EXPECT_EQ(o.value("reconexoes").toInt(), 0);
            EXPECT_EQ(o.value("segundos_ouvido").toInt(), 4) << "heard since its first frame";
            EXPECT_DOUBLE_EQ(o.value("quadros_por_segundo").toDouble(), 1.0);
            EXPECT_DOUBLE_EQ(o.value("disponibilidade_inicio").toDouble(), 100);
            EXPECT_DOUBLE_EQ(o.value("disponibilidade_hoje").toDouble(), 100);
            EXPECT_EQ(o.value("ultimo_quadro").toString(), isoUtc(now));
            EXPECT_EQ(o.value("hora").toString(), isoUtc(now));
            EXPECT_TRUE(o.value("hora").toString().endsWith('Z'));
            EXPECT_EQ(payload("0000641").value("ultimo_quadro").toString(),
                      isoUtc(now.addSecs(-5)));
            EXPECT_TRUE(payload("0000642").value("ultimo_quadro").isNull()) << "never heard";
            EXPECT_EQ(payload("0000642").value("quadros").toInt(-1), 0);
        }
    }
    EXPECT_EQ(received(), expected);

    // A dashboard that subscribes now is given the newest of each module, retained.
    MqttSubscriber later(broker.port(), filter);
    ASSERT_TRUE(later.waitSubscribed());
    ASSERT_TRUE(eventually([&] { return later.messages().size() >= 3; }, 10s));
    for (const MqttMessage& m : later.messages()) {
        EXPECT_TRUE(m.retained) << m.topic.toStdString();
        EXPECT_EQ(m.json().value("estado").toString(), m.topic.contains("0000640")
                                                           ? QStringLiteral("Sem conexão")
                                                           : QStringLiteral("Normal"));
    }
}

} // namespace
