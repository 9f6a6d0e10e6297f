// The real telvara-panel with a simulated module and a Mosquitto broker of the test's own:
// settings changed by telvara-config while it runs, a remote command switching the module's
// output through the command event, and the last will when the panel is killed.

#include "core/Database.h"
#include "mqtt/MqttSettings.h"

#include "support/DataFolder.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"
#include "support/PanelProgram.h"
#include "support/QtPrinters.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

#include <csignal>

using namespace telvara;
using namespace telvara::test;
using namespace std::chrono_literals;

namespace {

// Each test gets its own data folder, module port and broker. TearDown ends the simulator first,
// then the panel, then the broker.
class MqttPanelProcess : public ::testing::Test {
protected:
    DataFolder data;
    // Chosen when the fixture is built, before SetUp. The same number becomes the panel's module
    // port in useBroker and is where the simulator is launched.
    std::uint16_t port = freePort();
    MosquittoBroker broker;
    PanelProgram panel;
    SimulatorProgram modsim;

    void SetUp() override {
        if (!MosquittoBroker::available())
            GTEST_SKIP() << "mosquitto is not installed";
        // The broker is started before useBroker, which stores broker.port() into the panel's
        // settings.
        ASSERT_TRUE(broker.start());
        useBroker(data, port, QStringLiteral("telvara/proc"));
    }
    // A data folder whose panel listens on `modulePort` and publishes under `prefix`.
    void useBroker(DataFolder& folder, std::uint16_t modulePort, const QString& prefix) {
        // The panel's module port is stored as decimal text in "porta". The simulator must be
        // launched on this same number.
        folder.configure({.porta = QString::number(modulePort)});
        MqttSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = broker.port();
        s.prefix = prefix;
        // Turns remote commands on for the whole panel. Each point still needs its own consent, as
        // the first test shows with its refusal before "remoto on".
        s.commands = true;
        // The settings are written into the folder's database file. A panel launched later on this
        // folder reads them from there.
        Database db(folder.database());
        MqttSettingsStore::save(db, s);
    }
    void TearDown() override {
        modsim.end();
        panel.end();
        broker.stop();
    }
    // Runs telvara-config with TELVARA_ROOT set to this test's data folder and returns its exit
    // code. If it has not finished within 10 s, it is killed, given up to 5 s more, and -1 is
    // returned so no ASSERT_EQ(0, ...) can pass.
    int config(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TELVARA_ROOT"), data.root());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TELVARA_CONFIG_EXE), args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        return p.exitCode();
    }
    // Compares the payload's field, read as text, with `value`. A missing or non-text field reads
    // as an empty string, so it only matches "".
    static bool says(const MqttMessage& m, const char* field, const char* value) {
        return m.json().value(QLatin1String(field)).toString() == QLatin1String(value);
    }
};

TEST_F(MqttPanelProcess, PublishesTakesCommandsFollowsSettingsAndLeavesItsWill) {
    // Subscribes to the whole "telvara/" tree before any program starts, so the panel's first
    // "online" and first point messages are not missed.
    MqttSubscriber sub(broker.port(), QStringLiteral("telvara/#"));
    ASSERT_TRUE(sub.waitSubscribed());
    ASSERT_TRUE(panel.launch(TELVARA_PANEL_EXE, data));
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, port, {"--module", "lira:00077"}));

    // Under prefix "telvara/proc", the panel announces itself on "estado" with the bare payload
    // "online".
    auto online = sub.waitMessage(
        [](const MqttMessage& m) {
            return m.topic == QLatin1String("telvara/proc/estado") && m.payload == "online";
        },
        30s);
    ASSERT_TRUE(online);
    // Looks for point 2 of the simulated module: a digital output, read and commanded OFF. Its
    // topic ends in "/2" after "pontos/<serie>".
    auto output = sub.waitMessage(
        [](const MqttMessage& m) {
            return m.topic.startsWith(QLatin1String("telvara/proc/pontos/")) &&
                   m.topic.endsWith(QLatin1String("/2")) && says(m, "tipo", "SAIDA DIG") &&
                   says(m, "lido", "OFF") && says(m, "comandado", "OFF");
        },
        30s);
    ASSERT_TRUE(output);
    // The serial comes from the payload, not the topic. It must start with the "00077" given to
    // the simulator, and every later topic is built from it.
    const QString serie = output->json().value("serie").toString();
    EXPECT_TRUE(serie.startsWith(QLatin1String("00077"))) << serie.toStdString();
    EXPECT_TRUE(sub.waitTopic(QStringLiteral("telvara/proc/pontos/%1/1").arg(serie), 5s));
    EXPECT_TRUE(sub.waitTopic(QStringLiteral("telvara/proc/pontos/%1/3").arg(serie), 5s));
    // Its health too, from the panel's once-a-second health step.
    EXPECT_TRUE(sub.waitMessage(
        [&](const MqttMessage& m) {
            // Needs a health message for this serial whose "quadros" differs from 0.
            return m.topic == QStringLiteral("telvara/proc/modulos/%1/saude").arg(serie) &&
                   says(m, "serie", serie.toUtf8().constData()) && m.json().value("quadros") != 0;
        },
        15s));

    // Refused until the point is allowed to take remote commands; then a remote command switches
    // the module's output, recorded as an operator's command and in the audit trail.
    const QString topic = QStringLiteral("telvara/proc/pontos/%1/2/comando").arg(serie);
    // The first command is sent before the point has consent. Its reply arrives on the command
    // topic plus "/resposta".
    sub.publish(topic, R"({"estado":"ON","quem":"scada-1"})");
    auto reply = sub.waitTopic(topic + QStringLiteral("/resposta"), 15s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json().value("aceito"), false) << reply->payload.toStdString();
    EXPECT_TRUE(reply->json().value("motivo").toString().contains("não permitido"));
    // Grants point "<serie>:2" remote consent through the config tool, while the panel keeps
    // running.
    ASSERT_EQ(0, config({"ponto", serie + QStringLiteral(":2"), "remoto", "on"}));
    // The running panel takes the consent within 2 s.
    for (int attempt = 0; attempt < 10; ++attempt) {
        sub.clear();
        sub.publish(topic, R"({"estado":"ON","quem":"scada-1"})");
        reply = sub.waitTopic(topic + QStringLiteral("/resposta"), 15s);
        ASSERT_TRUE(reply);
        if (reply->json().value("aceito").toBool())
            break;
        std::this_thread::sleep_for(500ms); // the next reading of the consent
    }
    // `reply` holds the last answer, whether the loop ended by acceptance or by running out of
    // tries.
    EXPECT_EQ(reply->json().value("aceito"), true) << reply->payload.toStdString();
    // The accepted command appears on "eventos" as "Comando I/O:2" with description "ON" and
    // action "Enviado".
    EXPECT_TRUE(sub.waitMessage(
        [&](const MqttMessage& m) {
            return m.topic == QLatin1String("telvara/proc/eventos") &&
                   says(m, "Tipo_evento", "Comando I/O:2") && says(m, "Descricao", "ON") &&
                   says(m, "Acao", "Enviado");
        },
        15s));
    // output->topic is point 2's topic. The module must report the output both read and commanded
    // ON.
    EXPECT_TRUE(sub.waitMessage(
        [&](const MqttMessage& m) {
            return m.topic == output->topic && says(m, "lido", "ON") && says(m, "comandado", "ON");
        },
        15s))
        << "the module reports the output switched on";
    // Polls the database for up to 10 s. It expects exactly one audit row for this remote command:
    // accepted, from "scada-1", flagged as a declared "quem", and naming "<serie> I/O 2".
    EXPECT_TRUE(eventually(
        [&] {
            return sqlValue(data.database(),
                            QStringLiteral("SELECT COUNT(*) FROM Auditoria WHERE Origem = 'remoto' "
                                           "AND Resultado = 'aceito' AND Quem = 'scada-1' AND "
                                           "QuemDeclarado = 1 AND Ponto LIKE '%1 I/O 2%'")
                                .arg(serie)) == QLatin1String("1");
        },
        10s))
        << "the accepted command is in the audit trail";

    // An input row is refused, and says so.
    sub.clear();
    // Point 1 is the module's input, so a command to it must come back refused.
    sub.publish(QStringLiteral("telvara/proc/pontos/%1/1/comando").arg(serie),
                R"({"estado":"ON"})");
    reply =
        sub.waitTopic(QStringLiteral("telvara/proc/pontos/%1/1/comando/resposta").arg(serie), 15s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json().value("aceito"), false);

    // New settings from the integrator's tool: taken up without a restart.
    ASSERT_EQ(0, config({"mqtt", "--prefix", "telvara/proc2"}));
    // Point 2 must reappear under the new prefix within 20 s, with no restart.
    EXPECT_TRUE(sub.waitTopic(QStringLiteral("telvara/proc2/pontos/%1/2").arg(serie), 20s));
    // The panel tells the old prefix's "estado" that it is "offline".
    EXPECT_TRUE(sub.waitMessage(
        [](const MqttMessage& m) {
            return m.topic == QLatin1String("telvara/proc/estado") && m.payload == "offline";
        },
        5s))
        << "the old tree is told that its panel left";

    // Killed: the broker tells everyone with the will.
    sub.clear();
    ::kill(static_cast<pid_t>(panel.processId()), SIGKILL);
    // After SIGKILL the panel cannot send anything, so this "offline" on the new prefix's "estado"
    // comes from the broker's last will. sub.clear() just before keeps an earlier message from
    // being taken for it.
    auto will = sub.waitTopic(QStringLiteral("telvara/proc2/estado"), 15s);
    ASSERT_TRUE(will);
    EXPECT_EQ(will->payload, "offline");
}

// A second panel runs with its own data folder, module port, prefix and simulator against the same
// broker. One subscriber on "telvara/#" must see both trees.
TEST_F(MqttPanelProcess, TwoPanelsWithTheirOwnPrefixesAreSeenUnderOneFilter) {
    DataFolder otherData;
    const std::uint16_t otherPort = freePort();
    // Configured after the fixture's SetUp, so broker.port() already belongs to the started
    // broker.
    useBroker(otherData, otherPort, QStringLiteral("telvara/sala2"));
    PanelProgram other;
    SimulatorProgram otherModsim;
    MqttSubscriber sub(broker.port(), QStringLiteral("telvara/#"));
    ASSERT_TRUE(sub.waitSubscribed());
    ASSERT_TRUE(panel.launch(TELVARA_PANEL_EXE, data));
    ASSERT_TRUE(other.launch(TELVARA_PANEL_EXE, otherData));
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, port, {"--module", "lira:00077"}));
    ASSERT_TRUE(otherModsim.launch(TELVARA_MODSIM_EXE, otherPort, {"--module", "sela:00078"}));

    // Each prefix must get its own "online" on "estado".
    for (const char* prefix : {"telvara/proc", "telvara/sala2"}) {
        const QString tree = QLatin1String(prefix);
        EXPECT_TRUE(sub.waitMessage(
            [&](const MqttMessage& m) {
                return m.topic == tree + QStringLiteral("/estado") && m.payload == "online";
            },
            30s))
            << prefix;
    }
    // Waits for any point message under `prefix` whose "serie" starts with `serial`. This ties
    // each module to its own panel's tree.
    const auto point = [&](const char* prefix, const char* serial) {
        return sub.waitMessage(
            [&](const MqttMessage& m) {
                return m.topic.startsWith(QLatin1String(prefix) + QStringLiteral("/pontos/")) &&
                       m.json().value("serie").toString().startsWith(QLatin1String(serial));
            },
            30s);
    };
    EXPECT_TRUE(point("telvara/proc", "00077")) << "the first panel's module";
    EXPECT_TRUE(point("telvara/sala2", "00078")) << "the second panel's module";
}

} // namespace
