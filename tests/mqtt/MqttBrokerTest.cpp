// The broker link against a real Mosquitto broker on 127.0.0.1, with a libmosquitto subscriber
// standing in for a dashboard: what arrives, what comes back after the broker restarts, TLS with a
// password, and remote commands.

#include "core/Database.h"
#include "mqtt/MqttLink.h"
#include "mqtt/MqttSettings.h"
#include "operator/CommandGate.h"
#include "points/PointTable.h"

#include "support/Eventually.h"
#include "support/LogsFixture.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"
#include "support/PointRows.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>

using namespace telvara;
using namespace telvara::test;
using namespace std::chrono_literals;

namespace {

// Every topic in these tests is built under this prefix, so a subscriber on kPrefix + "/#"
// receives everything the link publishes and nothing from another panel.
const QString kPrefix = QStringLiteral("telvara/teste");

// Each test gets a fresh fixture: a point table holding three points of one module, a broker made
// only when a test calls startBroker, and a command gate made only when a test turns on remote
// commands.
class MqttBroker : public LogsTest {
protected:
    PointTable table;
    // Held by pointer so a test can start the broker with its own options inside the test body,
    // and so TearDown can tell whether any broker was made.
    std::unique_ptr<MosquittoBroker> broker;
    // Kept in the fixture rather than in the test body so that it outlives the MqttLink declared
    // in the test, which is handed *gate.
    std::optional<CommandGate> gate;

    // Remote commands through a command path on which every point of the module may take them.
    void allowRemoteCommands(MqttLink& link) {
        // The gate is built over the same table and event log that the link publishes from, so a
        // command it accepts shows up in col::StCom and in BD_Eventos.
        gate.emplace(table, run->events);
        // Consent is keyed by (serial, io) pairs. io 1 to 8 covers the three rows (io 1, 2 and 3),
        // so in these tests consent never refuses a command to this module.
        std::set<std::pair<QString, QString>> consent;
        for (int io = 1; io <= 8; ++io)
            consent.emplace(QStringLiteral("1234512"), QString::number(io));
        gate->setRemoteConsent(consent);
        // Called before link.apply in every test that uses it, so the gate is in place by the time
        // the link subscribes to its command topics.
        link.setCommandGate(*gate);
    }

    void SetUp() override {
        // The whole fixture depends on a local mosquitto binary. Without it, every test here is
        // skipped rather than failed.
        if (!MosquittoBroker::available())
            GTEST_SKIP() << "mosquitto is not installed";
        // serveUntil pumps Qt events, which needs a QCoreApplication. It is made once per process
        // and never deleted, and argc and argv are static because Qt requires them to stay valid
        // for the application's whole life.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "mqtt_broker_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        // run, and with it run->events and run->totals, exists only after start, so start must
        // come before any test builds an MqttLink.
        start(50, 50);
        // One PointRow is reused for all three rows, and only tipo, io and nome are reassigned.
        // The rows therefore share the serial, model, address, port and an stLido of "OFF". Row 0
        // is io 1 (input), row 1 is io 2 and row 2 is io 3 (both outputs); later tests address io
        // 2 as table row 1.
        PointRow row;
        row.numero = QStringLiteral("1234512");
        row.modelo = QStringLiteral("VOLK-Lira");
        row.ip = QStringLiteral("127.0.0.1");
        row.porta = QStringLiteral("5000");
        row.tipo = QStringLiteral("ENTRADA DIG");
        row.stLido = QStringLiteral("OFF");
        row.io = QStringLiteral("1");
        row.nome = QStringLiteral("Porta sul");
        appendRow(table, row);
        row.tipo = QStringLiteral("SAIDA DIG");
        row.io = QStringLiteral("2");
        row.nome = QStringLiteral("Bomba");
        appendRow(table, row);
        row.io = QStringLiteral("3");
        row.nome = QStringLiteral("Sirene");
        appendRow(table, row);
    }
    // Only a test that called startBroker has a broker to stop. A skipped test never made one.
    void TearDown() override {
        if (broker)
            broker->stop();
    }

    // Marked nodiscard so callers wrap it in ASSERT_TRUE. Calling it again replaces any earlier
    // broker object.
    [[nodiscard]] testing::AssertionResult startBroker(MosquittoBroker::Options options = {}) {
        broker = std::make_unique<MosquittoBroker>(options);
        return broker->start();
    }
    // This reads broker->port(), so it is valid only after startBroker. commands is left at its
    // default, and the remote-command test shows that default being refused.
    MqttSettings settings(const QString& prefix = kPrefix) const {
        MqttSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = broker->port();
        s.prefix = prefix;
        return s;
    }
    // Only Connected counts; any other state, including one still connecting, reads as false.
    static bool connected(const MqttLink& link) {
        return link.status().state == MqttStatus::State::Connected;
    }
    // Runs the window thread's events (the queued remote commands) until `holds`, bounded.
    static bool serveUntil(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
        // processEvents runs inside the polled predicate because queued remote commands are
        // carried out on this thread only while it pumps events. A plain eventually leaves them
        // waiting, which the flood test relies on. The predicate is polled every 5 ms until it
        // holds or the limit passes.
        return eventually(
            [&] {
                QCoreApplication::processEvents();
                return holds();
            },
            limit, 5ms);
    }
};

// Checks the shape of each kind of message the link publishes (state, points, events and totals)
// as a dashboard subscribed to the whole prefix receives it.
TEST_F(MqttBroker, PointsEventsAndTotalsArriveWithTheirFields) {
    ASSERT_TRUE(startBroker());
    // The subscriber is in place before the link connects, so it sees the "online" state message
    // as the link announces it.
    MqttSubscriber sub(broker->port(), kPrefix + QStringLiteral("/#"));
    ASSERT_TRUE(sub.waitSubscribed());
    MqttLink link(table, run->events, run->totals, clock);
    link.apply(settings());
    ASSERT_TRUE(eventually([&] { return connected(link); }, 10s))
        << link.status().reason.toStdString();

    auto estado = sub.waitTopic(kPrefix + QStringLiteral("/estado"));
    ASSERT_TRUE(estado);
    EXPECT_EQ(estado->payload, "online");

    // No point has been published yet, so the first call sends all three rows and returns 3.
    EXPECT_EQ(link.publishChangedPoints(), 3);
    auto point = sub.waitTopic(kPrefix + QStringLiteral("/pontos/1234512/2"));
    ASSERT_TRUE(point);
    const QJsonObject p = point->json();
    EXPECT_EQ(p.value("serie").toString(), QStringLiteral("1234512"));
    EXPECT_EQ(p.value("modelo").toString(), QStringLiteral("VOLK-Lira"));
    EXPECT_EQ(p.value("ip").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(p.value("io").toString(), QStringLiteral("2"));
    EXPECT_EQ(p.value("tipo").toString(), QStringLiteral("SAIDA DIG"));
    EXPECT_EQ(p.value("nome").toString(), QStringLiteral("Bomba"));
    EXPECT_EQ(p.value("lido").toString(), QStringLiteral("OFF"));
    EXPECT_EQ(p.value("comandado").toString(), QStringLiteral("OFF"));
    EXPECT_EQ(p.value("evento").toString(), QStringLiteral("Conectado"));
    EXPECT_TRUE(p.contains("valor") && p.contains("unidade"));
    // The key is present with a JSON null when a point has no numeric value to show.
    EXPECT_TRUE(p.contains("valorNum") && p.value("valorNum").isNull()) << "no value shown";
    EXPECT_EQ(p.value("qualidade").toString(), QStringLiteral("boa"));
    // hora is the time of the clock handed to the link, written in UTC with milliseconds and a
    // trailing Z.
    EXPECT_EQ(QDateTime::fromString(p.value("hora").toString(), Qt::ISODateWithMs),
              clock.now().toUTC());
    EXPECT_TRUE(p.value("hora").toString().endsWith('Z'));

    // A later change of a shown field: one message for that point only.
    sub.clear();
    // After sub.clear, only the new message can satisfy waitTopic. Only row 0 changed, so exactly
    // one point is sent.
    setLockedCell(table, col::StLido, 0, QStringLiteral("ON"));
    EXPECT_EQ(link.publishChangedPoints(), 1);
    auto changed = sub.waitTopic(kPrefix + QStringLiteral("/pontos/1234512/1"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->json().value("lido").toString(), QStringLiteral("ON"));

    PendingEvent e = entrada(QStringLiteral("Porta sul"));
    e.raisedAt = QDateTime(QDate(2024, 3, 9), QTime(14, 0, 1));
    // The test never calls a publish method here. Logging the event through run->events is enough
    // for it to reach the broker, and it is sent non-retained.
    run->events.Registrar_log(std::deque<PendingEvent>{e});
    auto event = sub.waitTopic(kPrefix + QStringLiteral("/eventos"));
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->retained);
    const QJsonObject ev = event->json();
    // These fields mirror the PendingEvent built by entrada and the raisedAt set above, not the
    // table row named "Porta sul".
    EXPECT_EQ(ev.value("Indice").toInt(), 1);
    EXPECT_EQ(ev.value("Tipo_evento").toString(), QStringLiteral("Entrada I/O:3"));
    EXPECT_EQ(ev.value("Descricao").toString(), QStringLiteral("ON"));
    EXPECT_EQ(ev.value("Nome").toString(), QStringLiteral("Porta sul"));
    EXPECT_EQ(ev.value("Ip_causador").toString(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(ev.value("Ns_causador").toString(), QStringLiteral("1234567"));
    EXPECT_EQ(ev.value("Data_evento").toString(), QStringLiteral("09/03/2024"));
    EXPECT_EQ(ev.value("Hora_evento").toString(), QStringLiteral("14:00:01"));
    EXPECT_EQ(ev.value("Acao").toString(), QStringLiteral("Alterado"));
    // Data_evento and Hora_evento keep the local day and time, while hora carries raisedAt
    // converted by isoUtc.
    EXPECT_EQ(ev.value("hora").toString(), isoUtc(e.raisedAt));

    // The positional fields come out as DataIni, HoraIni, Total, Unid, IP and Nome. Total stays
    // the string exactly as given, decimal comma included.
    PendingTotal t{QStringLiteral("09/03/2024"), QStringLiteral("13:00:00"),
                   QStringLiteral("12,5000"),    QStringLiteral("m3"),
                   QStringLiteral("10.0.0.7"),   QStringLiteral("Vazão")};
    run->totals.Registrar_Totalizador(t);
    auto total = sub.waitTopic(kPrefix + QStringLiteral("/totais"));
    ASSERT_TRUE(total);
    const QJsonObject to = total->json();
    EXPECT_EQ(to.value("IP").toString(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(to.value("Nome").toString(), QStringLiteral("Vazão"));
    EXPECT_EQ(to.value("DataIni").toString(), QStringLiteral("09/03/2024"));
    EXPECT_EQ(to.value("HoraIni").toString(), QStringLiteral("13:00:00"));
    EXPECT_EQ(to.value("Total").toString(), QStringLiteral("12,5000"));
    EXPECT_EQ(to.value("Unid").toString(), QStringLiteral("m3"));

    // A clean stop says "offline".
    sub.clear();
    // Stopping the link publishes "offline" on the state topic before it leaves, unlike a broker
    // outage.
    link.stop();
    estado = sub.waitTopic(kPrefix + QStringLiteral("/estado"));
    ASSERT_TRUE(estado);
    EXPECT_EQ(estado->payload, "offline");
}

TEST_F(MqttBroker, RepublishesEveryPointAfterTheBrokerRestarts) {
    ASSERT_TRUE(startBroker());
    MqttLink link(table, run->events, run->totals, clock);
    link.apply(settings());
    ASSERT_TRUE(eventually([&] { return connected(link); }, 10s));
    // waiting reaching 0 shows the three points left the link's queue before the broker goes away.
    link.publishChangedPoints();
    ASSERT_TRUE(eventually([&] { return link.status().waiting == 0; }, 10s));

    broker->stop(); // persistence is off: the restarted broker has no retained state
    // The link must be seen Down before the changes below, so that they queue instead of being
    // sent.
    ASSERT_TRUE(eventually([&] { return link.status().state == MqttStatus::State::Down; }, 10s));
    EXPECT_FALSE(link.status().reason.isEmpty());
    // Changed while away: only the newest state of the point waits.
    for (const char* s : {"ON", "OFF", "ON"}) {
        setLockedCell(table, col::StLido, 0, QString::fromUtf8(s));
        link.publishChangedPoints();
    }
    run->events.Registrar_log(entrada(QStringLiteral("Enquanto fora")));
    EXPECT_EQ(link.status().waiting, 2u);

    // The broker restarts, and the subscriber is made after the restart because the old connection
    // died with the broker.
    ASSERT_TRUE(broker->start());
    MqttSubscriber sub(broker->port(), kPrefix + QStringLiteral("/#"));
    ASSERT_TRUE(sub.waitSubscribed());
    // The limit is longer than the first connect's because the link has to notice the broker is
    // back and reconnect on its own.
    ASSERT_TRUE(eventually([&] { return connected(link); }, 20s))
        << link.status().reason.toStdString();
    // All three points arrive, although only row 0 was queued. After a reconnect the link
    // republishes every point, since a restarted broker without persistence has lost their
    // retained copies.
    for (const char* io : {"1", "2", "3"})
        EXPECT_TRUE(sub.waitTopic(kPrefix + QStringLiteral("/pontos/1234512/") + io)) << io;
    // The newest message for io 1 carries ON, the last of the three queued changes.
    EXPECT_EQ(sub.on(kPrefix + QStringLiteral("/pontos/1234512/1")).back().json().value("lido"),
              QStringLiteral("ON"));
    auto event = sub.waitTopic(kPrefix + QStringLiteral("/eventos"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->json().value("Nome").toString(), QStringLiteral("Enquanto fora"));
}

// A consumer that follows "seq" sees the messages the broker never got while it was away, and the
// statistics say how many were dropped; a panel started again on the file numbers on past every
// message it sent.
TEST_F(MqttBroker, AConsumerSeesAGapBySeqAndTheStatisticsSayWhy) {
    ASSERT_TRUE(startBroker());
    Database db(path);
    // The settings go through the database file, so that reload(db) both configures the link and
    // gives it its sequence numbering from the same file.
    MqttSettingsStore::save(db, settings());
    MqttClient::Limits limits;
    // Caps the link's queue at three records. When five events arrive while the link is down, the
    // two oldest are dropped.
    limits.records = 3;
    MqttLink link(table, run->events, run->totals, clock, limits);
    link.reload(db);
    // On a fresh file the first event gets seq 1.
    ASSERT_EQ(link.nextSeq(), 1u);
    const QString eventos = kPrefix + QStringLiteral("/eventos");
    const QString estatisticas = kPrefix + QStringLiteral("/estatisticas");
    // The subscriber is optional so it can be destroyed before the broker stops and rebuilt after
    // the restart with sub.emplace.
    std::optional<MqttSubscriber> sub(std::in_place, broker->port(),
                                      kPrefix + QStringLiteral("/#"));
    ASSERT_TRUE(sub->waitSubscribed());
    ASSERT_TRUE(eventually([&] { return connected(link); }, 10s));
    run->events.Registrar_log(entrada(QStringLiteral("Antes")));
    auto first = sub->waitTopic(eventos);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->json().value("seq").toInteger(), 1);
    // publishStatistics returns true when it actually publishes. The first call always has
    // something new to say.
    EXPECT_TRUE(link.publishStatistics());
    auto stats = sub->waitTopic(estatisticas);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->json().value("estado").toString(), QStringLiteral("conectado"));
    // A subscriber that joins after the publish still gets the statistics, because they are
    // retained.
    MqttSubscriber late(broker->port(), estatisticas);
    ASSERT_TRUE(late.waitSubscribed());
    stats = late.waitTopic(estatisticas);
    ASSERT_TRUE(stats);
    EXPECT_TRUE(stats->retained) << "kept for a consumer that subscribes later";
    // The clock has not moved and the state is unchanged, so a second call publishes nothing and
    // returns false.
    EXPECT_FALSE(link.publishStatistics()) << "nothing changed within ten seconds";

    sub.reset();
    broker->stop();
    ASSERT_TRUE(eventually([&] { return link.status().state == MqttStatus::State::Down; }, 10s));
    // A change of state is enough to publish statistics again, even within ten seconds of the last
    // publish.
    EXPECT_TRUE(link.publishStatistics()) << "the state changed";
    for (int i = 0; i < 5; ++i)
        run->events.Registrar_log(entrada(QStringLiteral("Fora %1").arg(i)));
    // Worked case: the five events take seq 2 to 6, and with room for three, seq 2 and 3 are
    // dropped, which leaves dropped at 2.
    EXPECT_EQ(link.status().dropped, 2u);

    ASSERT_TRUE(broker->start());
    sub.emplace(broker->port(), kPrefix + QStringLiteral("/#"));
    ASSERT_TRUE(sub->waitSubscribed());
    ASSERT_TRUE(eventually([&] { return connected(link); }, 20s));
    ASSERT_TRUE(eventually([&] { return sub->on(eventos).size() == 3; }, 10s));
    std::vector<qint64> seqs;
    for (const MqttMessage& m : sub->on(eventos))
        seqs.push_back(m.json().value("seq").toInteger());
    // The consumer sees seq 1, then 4, 5 and 6. The jump from 1 to 4 is how it detects the two
    // messages that were lost.
    EXPECT_EQ((std::vector<qint64>{4, 5, 6}), seqs) << "2 and 3 were dropped: a gap after 1";

    EXPECT_TRUE(link.publishStatistics()) << "connected again";
    ASSERT_TRUE(eventually(
        [&] {
            const auto all = sub->on(estatisticas);
            return !all.empty() &&
                   all.back().json().value("estado").toString() == QStringLiteral("conectado");
        },
        10s));
    const QJsonObject now = sub->on(estatisticas).back().json();
    // descartadas matches the two dropped events, enviadas counts at least seq 1, 4, 5 and 6, and
    // aguardando is 0 once the queue has drained.
    EXPECT_EQ(now.value("descartadas").toInteger(), 2);
    EXPECT_GE(now.value("enviadas").toInteger(), 4);
    EXPECT_EQ(now.value("aguardando").toInteger(), 0);
    EXPECT_EQ(QDateTime::fromString(now.value("desde").toString(), Qt::ISODateWithMs),
              clock.now().toUTC());

    // As after a crash: the next panel on the file starts past every number given.
    link.stop();
    MqttLink next(table, run->events, run->totals, clock);
    next.reload(db);
    ASSERT_TRUE(next.nextSeq());
    // Numbers already given out, including the dropped 2 and 3, are never reused.
    EXPECT_GT(*next.nextSeq(), 6u);
}

TEST_F(MqttBroker, TlsWithAPasswordConnectsAndAWrongPasswordIsSaid) {
    // The broker requires TLS and a user name with a password, so the subscriber is given the same
    // CA file and credentials to be able to subscribe.
    ASSERT_TRUE(startBroker(
        {.tls = true, .user = QStringLiteral("painel"), .password = QStringLiteral("s3nha")}));
    MqttSubscriber sub(broker->port(), kPrefix + QStringLiteral("/#"), broker->caFile(),
                       QStringLiteral("painel"), QStringLiteral("s3nha"));
    ASSERT_TRUE(sub.waitSubscribed());
    MqttSettings s = settings();
    // tlsCa points at the CA that signed the broker's certificate. The link checks the server
    // against it.
    s.tlsCa = broker->caFile();
    s.user = QStringLiteral("painel");
    s.password = QStringLiteral("s3nha");
    MqttLink link(table, run->events, run->totals, clock);
    link.apply(s);
    ASSERT_TRUE(eventually([&] { return connected(link); }, 10s))
        << link.status().reason.toStdString();
    link.publishChangedPoints();
    EXPECT_TRUE(sub.waitTopic(kPrefix + QStringLiteral("/pontos/1234512/3")));

    // apply with changed settings reconnects with them. The broker's refusal of the wrong password
    // shows up as Down, with this exact reason text.
    s.password = QStringLiteral("errada");
    link.apply(s);
    ASSERT_TRUE(eventually([&] { return link.status().state == MqttStatus::State::Down; }, 10s));
    EXPECT_EQ(link.status().reason, QStringLiteral("o servidor MQTT recusou o usuário ou a senha"));

    s.password = QStringLiteral("s3nha");
    // A certificate file that is not the signing CA makes the TLS check fail. The reason mentions
    // TLS and the link stays Down.
    s.tlsCa = broker->path(QStringLiteral("server.crt")); // not the CA that signed it
    link.apply(s);
    EXPECT_TRUE(
        eventually([&] { return link.status().reason.contains(QStringLiteral("TLS")); }, 10s))
        << link.status().reason.toStdString();
    EXPECT_EQ(link.status().state, MqttStatus::State::Down);
}

TEST_F(MqttBroker, RemoteCommandsAreAnsweredAndSwitchThroughTheCommandEvent) {
    ASSERT_TRUE(startBroker());
    // The two + wildcards match the serial and io levels, so this one filter catches the answer to
    // a command on any point.
    MqttSubscriber sub(broker->port(), kPrefix + QStringLiteral("/pontos/+/+/comando/resposta"));
    ASSERT_TRUE(sub.waitSubscribed());
    MqttSettings s = settings();
    MqttLink link(table, run->events, run->totals, clock);
    allowRemoteCommands(link);
    link.apply(s);
    ASSERT_TRUE(eventually([&] { return connected(link); }, 10s));
    const QString topic = kPrefix + QStringLiteral("/pontos/1234512/2/comando");
    const QString answer = topic + QStringLiteral("/resposta");
    // Asked again each second until answered: "connected" can come before the broker has taken
    // the link's subscription to its command topics, and a message before it reaches nobody.
    const auto ask = [&](const QByteArray& payload) -> QJsonObject {
        sub.clear();
        std::optional<MqttMessage> reply;
        for (int attempt = 0; attempt < 10 && !reply; ++attempt) {
            sub.publish(topic, payload);
            serveUntil(
                [&] {
                    // The assignment inside the predicate both stores the first answer seen and
                    // ends the wait, so the outer loop stops resending once reply is set.
                    return (reply = sub.on(answer).empty() ? std::nullopt
                                                           : std::optional(sub.on(answer).front()))
                        .has_value();
                },
                1s);
        }
        return reply ? reply->json() : QJsonObject{};
    };

    // Remote commands are still off in the settings, so the command is refused with a reason
    // containing "desligados", and the output on io 2 (row 1) stays OFF.
    QJsonObject r = ask(R"({"estado":"ON"})");
    EXPECT_EQ(r.value("aceito"), false);
    EXPECT_TRUE(r.value("motivo").toString().contains(QStringLiteral("desligados")));
    EXPECT_EQ(lockedCell(table, col::StCom, 1), QStringLiteral("OFF"));

    // Enabling commands takes a new apply, which reconnects. serveUntil keeps events pumping while
    // the link reconnects.
    s.commands = true;
    link.apply(s);
    ASSERT_TRUE(serveUntil([&] { return connected(link); }, 10s));
    // Truncated JSON is answered as "malformada", not ignored.
    r = ask(R"({"estado":)");
    EXPECT_EQ(r.value("aceito"), false);
    EXPECT_TRUE(r.value("motivo").toString().contains(QStringLiteral("malformada")));

    // The same command with commands on is accepted: the answer echoes comandado, the cell
    // switches, and exactly one BD_Eventos row is written. The two refusals above wrote none.
    r = ask(R"({"estado":"ON"})");
    EXPECT_EQ(r.value("aceito"), true) << r.value("motivo").toString().toStdString();
    EXPECT_EQ(r.value("comandado").toString(), QStringLiteral("ON"));
    EXPECT_EQ(lockedCell(table, col::StCom, 1), QStringLiteral("ON"));
    EXPECT_EQ(sqlRows(path, QStringLiteral("SELECT Tipo_evento, Descricao, Acao FROM BD_Eventos")),
              (std::vector<QStringList>{{QStringLiteral("Comando I/O:2"), QStringLiteral("ON"),
                                         QStringLiteral("Enviado")}}));
}

// The same command delivered twice through the broker, as a QoS 1 redelivery or a sender's retry
// does: the second gets the first answer and switches nothing, even after the operator has
// switched the output back.
TEST_F(MqttBroker, ACommandDeliveredTwiceSwitchesOnce) {
    ASSERT_TRUE(startBroker());
    const QString topic = kPrefix + QStringLiteral("/pontos/1234512/2/comando");
    const QString answer = topic + QStringLiteral("/resposta");
    MqttSubscriber sub(broker->port(), answer);
    ASSERT_TRUE(sub.waitSubscribed());
    MqttSettings s = settings();
    s.commands = true;
    MqttLink link(table, run->events, run->totals, clock);
    allowRemoteCommands(link);
    link.apply(s);
    ASSERT_TRUE(eventually([&] { return connected(link); }, 10s));
    // The id is what the link uses to tie a repeated delivery to its first answer.
    const QByteArray command = R"({"estado":"ON","id":"ordem-7"})";
    // Sent again each second until answered: the link's subscription may reach the broker after
    // "connected"; a resend is itself the redelivery under test.
    for (int attempt = 0; attempt < 10 && sub.on(answer).empty(); ++attempt) {
        sub.publish(topic, command);
        serveUntil([&] { return !sub.on(answer).empty(); }, 1s);
    }
    ASSERT_FALSE(sub.on(answer).empty());
    const QJsonObject first = sub.on(answer).front().json();
    EXPECT_EQ(first.value("aceito"), true) << sub.on(answer).front().payload.toStdString();
    EXPECT_EQ(first.value("id"), QStringLiteral("ordem-7"));
    setLockedCell(table, col::StCom, 1, QStringLiteral("OFF")); // the operator's OFF

    sub.clear();
    // The same payload with the same id, sent after the operator set the output back to OFF.
    sub.publish(topic, command);
    ASSERT_TRUE(serveUntil([&] { return !sub.on(answer).empty(); }, 10s));
    const QJsonObject again = sub.on(answer).front().json();
    // Each of the four fields in the second answer equals the first answer's, so the sender cannot
    // tell a repeat from the original.
    for (const char* field : {"aceito", "motivo", "comandado", "id"})
        EXPECT_EQ(again.value(QLatin1String(field)), first.value(QLatin1String(field))) << field;
    EXPECT_EQ(lockedCell(table, col::StCom, 1), QStringLiteral("OFF")) << "not switched again";
    // Only one Comando row exists, from the first delivery.
    EXPECT_EQ(sqlRows(path, QStringLiteral("SELECT * FROM BD_Eventos WHERE Tipo_evento LIKE "
                                           "'Comando%'"))
                  .size(),
              1u);
}

TEST_F(MqttBroker, ARetainedCommandIsRefusedAtEveryConnectAndNeverCarriedOut) {
    ASSERT_TRUE(startBroker());
    MqttSubscriber sub(broker->port(), kPrefix + QStringLiteral("/pontos/#"));
    ASSERT_TRUE(sub.waitSubscribed());
    const auto topic = [](const char* io) {
        return kPrefix + QStringLiteral("/pontos/1234512/%1/comando").arg(QLatin1String(io));
    };
    const auto answers = [&](const char* io) {
        return sub.on(topic(io) + QStringLiteral("/resposta"));
    };
    // A refusal of a retained command carries aceito false, this exact motivo, and no comandado
    // field.
    const auto refused = [](const MqttMessage& m) {
        const QJsonObject o = m.json();
        return o.value("aceito") == false &&
               o.value("motivo") == QStringLiteral("comando retido recusado") &&
               !o.contains("comandado");
    };
    // Left on the broker by a sender, as `mosquitto_pub -r` does, before the panel connects.
    sub.publish(topic("2"), R"({"estado":"ON"})", true);
    // Seeing its own retained message confirms the broker holds the command before the link
    // connects.
    ASSERT_TRUE(sub.waitTopic(topic("2")));
    MqttSettings s = settings();
    s.commands = true;
    MqttLink link(table, run->events, run->totals, clock);
    allowRemoteCommands(link);
    link.apply(s);
    // The link answers the retained command as soon as it subscribes on connect, without carrying
    // it out.
    ASSERT_TRUE(serveUntil([&] { return !answers("2").empty(); }, 10s));
    EXPECT_TRUE(refused(answers("2").front())) << answers("2").front().payload.toStdString();
    EXPECT_EQ(lockedCell(table, col::StCom, 1), QStringLiteral("OFF"));

    // Retained while the panel is subscribed, it arrives as a live command and is carried out
    // once; then the operator switches the output off.
    sub.publish(topic("3"), R"({"estado":"ON"})", true);
    // A message published while the link is already subscribed reaches it as a live delivery, not
    // flagged retained, so it is carried out.
    ASSERT_TRUE(serveUntil([&] { return !answers("3").empty(); }, 10s));
    EXPECT_EQ(answers("3").front().json().value("motivo"), QStringLiteral("comando enviado"));
    // Row 2 is io 3.
    ASSERT_EQ(lockedCell(table, col::StCom, 2), QStringLiteral("ON"));
    setLockedCell(table, col::StCom, 2, QStringLiteral("OFF"));

    // A reconnect (other settings) replays both; neither output switches.
    sub.clear();
    // Changing keepAlive makes apply reconnect. On resubscribing, the broker hands both retained
    // commands over again, and both are refused.
    s.keepAlive += 1;
    link.apply(s);
    ASSERT_TRUE(serveUntil([&] { return !answers("2").empty() && !answers("3").empty(); }, 10s));
    for (const char* io : {"2", "3"})
        EXPECT_TRUE(refused(answers(io).front())) << answers(io).front().payload.toStdString();
    EXPECT_EQ(lockedCell(table, col::StCom, 1), QStringLiteral("OFF"));
    EXPECT_EQ(lockedCell(table, col::StCom, 2), QStringLiteral("OFF"));
    // The single event row is io 3's live command. The replays added none.
    EXPECT_EQ(sqlRows(path, QStringLiteral("SELECT Tipo_evento FROM BD_Eventos")).size(), 1u);
}

TEST_F(MqttBroker, AFloodOfCommandsQueuesAHundredAndAnswersTheRestBusy) {
    ASSERT_TRUE(startBroker());
    MqttSubscriber sub(broker->port(), kPrefix + QStringLiteral("/pontos/+/+/comando/resposta"));
    ASSERT_TRUE(sub.waitSubscribed());
    MqttSettings s = settings();
    s.commands = true;
    MqttLink link(table, run->events, run->totals, clock);
    allowRemoteCommands(link);
    link.apply(s);
    ASSERT_TRUE(eventually([&] { return connected(link); }, 10s));
    const QString topic = kPrefix + QStringLiteral("/pontos/1234512/2/comando");
    const QString answer = topic + QStringLiteral("/resposta");
    // Builds the command payload from an id and a state, ON unless another state is given.
    const auto command = [](const QString& id, const char* estado = "ON") {
        return QStringLiteral(R"({"estado":"%1","id":"%2"})")
            .arg(QLatin1String(estado), id)
            .toUtf8();
    };
    // The link's subscription stands once a first command is answered (asked again each second:
    // the same id is answered again, not carried out twice).
    bool subscribed = false;
    for (int attempt = 0; attempt < 10 && !subscribed; ++attempt) {
        // An OFF to an output that is already OFF serves as a probe for when the link's
        // subscription stands.
        sub.publish(topic, command(QStringLiteral("sonda"), "OFF")); // already there
        subscribed = serveUntil([&] { return !sub.on(answer).empty(); }, 1s);
    }
    ASSERT_TRUE(subscribed);
    // The flood's answers in order, each as (id, aceito, motivo).
    const auto floodAnswers = [&] {
        std::vector<QStringList> out;
        for (const MqttMessage& m : sub.on(answer)) {
            const QJsonObject o = m.json();
            if (o.value("id").toString().startsWith('c'))
                out.push_back(
                    {o.value("id").toString(),
                     o.value("aceito").toBool() ? QStringLiteral("sim") : QStringLiteral("não"),
                     o.value("motivo").toString()});
        }
        return out;
    };

    // 150 commands while the window's thread does not run its events.
    for (int i = 0; i < 150; ++i)
        sub.publish(topic, command(QStringLiteral("c%1").arg(i)));
    // Nothing pumps this thread's events here, so only the client's thread can answer. 150
    // commands minus the 100 it queues leaves 50 answers.
    ASSERT_TRUE(eventually([&] { return floodAnswers().size() >= 50; }, 10s))
        << floodAnswers().size();
    // The hundred accepted commands are queued, waiting for this thread's events to run.
    EXPECT_EQ(link.commandsWaiting(), 100);
    std::vector<QStringList> busy;
    // The expected answers c100 to c149, each refused as "ocupado".
    for (int i = 100; i < 150; ++i)
        busy.push_back(
            {QStringLiteral("c%1").arg(i), QStringLiteral("não"), QStringLiteral("ocupado")});
    EXPECT_EQ(floodAnswers(), busy) << "the client's thread alone answers those beyond 100";
    // No queued command has run yet, so the output is still OFF.
    EXPECT_EQ(lockedCell(table, col::StCom, 1), QStringLiteral("OFF"));

    // The window's thread then carries out the hundred, in order.
    ASSERT_TRUE(serveUntil([&] { return floodAnswers().size() >= 150; }, 20s))
        << floodAnswers().size();
    // The first 50 answers are the busy ones, so answers 50 to 149 must be c0 to c99, in order and
    // accepted.
    const std::vector<QStringList> all = floodAnswers();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(all[50 + i][0], QStringLiteral("c%1").arg(i));
        EXPECT_EQ(all[50 + i][1], QStringLiteral("sim")) << all[50 + i][2].toStdString();
    }
    EXPECT_FALSE(std::any_of(all.begin() + 50, all.end(), [](const QStringList& a) {
        return a[2] == QLatin1String("ocupado");
    }));
    EXPECT_EQ(link.commandsWaiting(), 0);
    // A hundred accepted ON commands leave the output ON with a single BD_Eventos row.
    EXPECT_EQ(lockedCell(table, col::StCom, 1), QStringLiteral("ON"));
    EXPECT_EQ(sqlRows(path, QStringLiteral("SELECT Tipo_evento FROM BD_Eventos")).size(), 1u);

    // With room again, the next is taken.
    sub.publish(topic, command(QStringLiteral("c150")));
    // With the queue empty again, c150 is taken rather than answered as busy.
    ASSERT_TRUE(serveUntil([&] { return floodAnswers().size() > 150; }, 10s));
    EXPECT_EQ(floodAnswers().back()[0], QStringLiteral("c150"));
    EXPECT_NE(floodAnswers().back()[2], QStringLiteral("ocupado"));
}

TEST_F(MqttBroker, TwoPanelsWithTheirOwnPrefixesShareOneBroker) {
    ASSERT_TRUE(startBroker());
    MqttSubscriber sub(broker->port(), QStringLiteral("telvara/#"));
    ASSERT_TRUE(sub.waitSubscribed());
    MqttLink a(table, run->events, run->totals, clock);
    // A second table holds another module, and its link has its own PanelRun on a separate
    // database file, so the two panels share nothing but the broker.
    PointTable other;
    PointRow row;
    row.numero = QStringLiteral("7654330");
    row.modelo = QStringLiteral("VOLK-Unda");
    row.tipo = QStringLiteral("ENTRADA DIG");
    row.stLido = QStringLiteral("OFF");
    appendModule(other, 2, row);
    PanelRun otherRun(data.path(QStringLiteral("outro.db")), clock, 50, 50);
    MqttLink b(other, otherRun.events, otherRun.totals, clock);
    // The prefixes differ under telvara, so one subscriber on telvara/# sees both panels' topics
    // without either overwriting the other's.
    a.apply(settings(QStringLiteral("telvara/sala1")));
    b.apply(settings(QStringLiteral("telvara/sala2")));
    ASSERT_TRUE(eventually([&] { return connected(a) && connected(b); }, 10s));
    a.publishChangedPoints();
    b.publishChangedPoints();
    EXPECT_TRUE(sub.waitTopic(QStringLiteral("telvara/sala1/pontos/1234512/1")));
    EXPECT_TRUE(sub.waitTopic(QStringLiteral("telvara/sala2/pontos/7654330/2")));
    // Each link also announces its own state topic under its own prefix.
    EXPECT_TRUE(sub.waitTopic(QStringLiteral("telvara/sala2/estado")));
}

} // namespace
