// The broker link's rules without a broker: remote commands, the settings
// table, point states coalesced and records bounded while no broker answers.

#include "audit/AuditTrail.h"
#include "mqtt/AnsweredCommands.h"
#include "mqtt/MqttLink.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/MqttStatusLine.h"
#include "mqtt/RemoteCommand.h"
#include "operator/CommandGate.h"
#include "points/PointTable.h"

#include "core/Database.h"

#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/LogsFixture.h"
#include "support/PointRows.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

using namespace telvara;
using namespace telvara::test;

namespace {

// Builds compact JSON with "estado", and "senha" only when a password is given.
QByteArray json(const char* estado, const char* senha = nullptr) {
    QJsonObject o{{QStringLiteral("estado"), QString::fromUtf8(estado)}};
    if (senha)
        o.insert(QStringLiteral("senha"), QString::fromUtf8(senha));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A usable command of exactly `bytes` bytes, its password padded.
QByteArray commandOfSize(int bytes) {
    // `head` is 24 bytes and `tail` 2, so `bytes` must be at least 26. For 1024 the password is
    // 1024 − 24 − 2 = 998 'x', and the whole message is exactly 1024 bytes.
    const QByteArray head = R"({"estado":"ON","senha":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(bytes - head.size() - tail.size(), 'x') + tail;
}

// {"estado":"ON"} with one more field.
QByteArray onWith(const char* field, const QJsonValue& value) {
    // The extra field can be any JSON value, so the cases can test non-text, null and array
    // fields.
    return QJsonDocument(QJsonObject{{QStringLiteral("estado"), QStringLiteral("ON")},
                                     {QString::fromUtf8(field), value}})
        .toJson(QJsonDocument::Compact);
}

const QString kSmile = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units

// `quem` and `id` are the expected parse results and are checked even when the command is refused.
// `retained` is passed through as the message's retained flag.
struct ParseCase {
    const char* name;
    QByteArray payload;
    const char* refusal; // part of the reason, or nullptr when usable
    bool retained = false;
    QString quem = {};
    QString id = {};
};

class RemoteCommandParse : public ::testing::TestWithParam<ParseCase> {};

// Every case is parsed for point "1234512" io "2". A usable case must leave the refusal empty, and
// a refused one must contain the given text.
TEST_P(RemoteCommandParse, RefusesWhatCannotBeACommand) {
    const ParseCase& c = GetParam();
    const RemoteCommand r =
        parseRemoteCommand(QStringLiteral("1234512"), QStringLiteral("2"), c.payload, c.retained);
    if (c.refusal) {
        EXPECT_TRUE(r.refusal.contains(QString::fromUtf8(c.refusal))) << r.refusal.toStdString();
    } else {
        EXPECT_TRUE(r.refusal.isEmpty()) << r.refusal.toStdString();
    }
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.quem, c.quem);
}

// 1024 bytes is the largest usable command. "id" and "quem" may hold up to 64 characters, and 65
// is refused. Sixty-four kSmile are 128 UTF-16 units yet accepted, so the limit counts characters.
// A retained message is refused as retained even when it is malformed. A refusal still keeps the
// id.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteCommandParse,
    ::testing::Values(
        ParseCase{"on_with_password", json("ON", "abc"), nullptr},
        ParseCase{"off_without_password", json("OFF"), nullptr},
        ParseCase{"pulse", json("PUL"), nullptr},
        ParseCase{"not_json", QByteArray("liga"), "malformada"},
        ParseCase{"array", QByteArray("[\"ON\"]"), "malformada"},
        ParseCase{"empty", QByteArray(), "malformada"},
        ParseCase{"state_not_text", QByteArray("{\"estado\":1}"), "malformada"},
        ParseCase{"password_not_text", QByteArray("{\"estado\":\"ON\",\"senha\":12}"),
                  "malformada"},
        ParseCase{"unknown_state", json("LIGA"), "estado desconhecido"},
        ParseCase{"lower_case_state", json("on"), "estado desconhecido"},
        ParseCase{"exactly_1024_bytes", commandOfSize(1024), nullptr},
        ParseCase{"over_1024_bytes", commandOfSize(1025), "grande demais"},
        ParseCase{"id_and_quem", QByteArray(R"({"estado":"ON","id":"a1-b2","quem":"SCADA Sul"})"),
                  nullptr, false, QStringLiteral("SCADA Sul"), QStringLiteral("a1-b2")},
        ParseCase{"id_of_64_characters", onWith("id", QStringLiteral("a").repeated(64)), nullptr,
                  false, QString(), QStringLiteral("a").repeated(64)},
        ParseCase{"id_of_65_characters", onWith("id", QStringLiteral("a").repeated(65)),
                  "malformada"},
        ParseCase{"id_a_number", onWith("id", 7), "malformada"},
        ParseCase{"id_null", onWith("id", QJsonValue::Null), "malformada"},
        ParseCase{"quem_of_64_characters_beyond_16_bits", onWith("quem", kSmile.repeated(64)),
                  nullptr, false, kSmile.repeated(64)},
        ParseCase{"quem_of_65_characters", onWith("quem", QStringLiteral("é").repeated(65)),
                  "malformada"},
        ParseCase{"quem_not_text", onWith("quem", QJsonArray{QStringLiteral("Ana")}), "malformada"},
        ParseCase{"refusal_keeps_the_id", QByteArray(R"({"estado":"LIGA","id":"k"})"),
                  "estado desconhecido", false, QString(), QStringLiteral("k")},
        ParseCase{"retained", QByteArray(R"({"estado":"ON","id":"r"})"), "comando retido recusado",
                  true, QString(), QStringLiteral("r")},
        ParseCase{"retained_and_malformed", QByteArray("liga"), "comando retido recusado", true}),
    [](const auto& info) { return std::string(info.param.name); });

// `commandsOn` is the panel-wide switch passed to executeRemoteCommand. A null `stComAfter` means
// StCom must stay as it was. `eventWritten` says whether exactly one BD_Eventos row is expected.
struct CommandCase {
    const char* name;
    bool commandsOn;
    const char* serie;
    const char* io;
    QByteArray payload;
    bool accepted;
    const char* reason;
    const char* stComAfter; // of the addressed row, when it exists
    bool eventWritten;
};

// One module with an input, a plain output, an output with a password, a pulsed output, an
// output whose last command has not reached the module yet, a pulsed output never given its
// time and an output nobody allowed to take remote commands.
class RemoteCommandRun : public LogsTest, public ::testing::WithParamInterface<CommandCase> {
protected:
    PointTable table;
    // Held in an optional so it can be built in SetUp, after start(), from run->events.
    std::optional<CommandGate> gate;
    void SetUp() override {
        start(50, 50);
        gate.emplace(table, run->events);
        // One row is refilled for each add, so numero and modelo stay "1234512"/"VOLK-Sela" while
        // io, tipo, states, password and name change.
        PointRow row;
        row.numero = QStringLiteral("1234512");
        row.modelo = QStringLiteral("VOLK-Sela");
        auto add = [&](const char* io, const char* tipo, const char* lido, const char* com,
                       const char* senha) {
            row.io = QString::fromUtf8(io);
            row.tipo = QString::fromUtf8(tipo);
            row.stLido = QString::fromUtf8(lido);
            row.stCom = QString::fromUtf8(com);
            row.senha = QString::fromUtf8(senha);
            row.nome = QStringLiteral("Ponto ") + row.io;
            appendRow(table, row);
        };
        add("1", "ENTRADA DIG", "OFF", "OFF", "");
        add("2", "SAIDA DIG", "OFF", "OFF", "");
        add("3", "SAIDA DIG", "OFF", "OFF", "abc");
        add("4", "SAIDA DIGP", "OFF", "OFF", "");
        add("5", "SAIDA DIG", "OFF", "ON", "");
        add("6", "SAIDA DIGP", "OFF", "OFF", "");
        add("7", "SAIDA DIG", "OFF", "OFF", "");
        // Only io 4 gets a Valor. That is what separates it from io 6, which the
        // "pulse_without_a_time" case expects refused for lacking a pulse time.
        setLockedCell(table, col::Valor, rowOf(QStringLiteral("4")), QStringLiteral("PC05"));
        // Consent is given to io 1, 2, 4, 5 and 6. io 7 is the output "no_consent" expects
        // refused.
        std::set<std::pair<QString, QString>> consent;
        for (const char* io : {"1", "2", "4", "5", "6"})
            consent.emplace(QStringLiteral("1234512"), QString::fromLatin1(io));
        gate->setRemoteConsent(consent);
    }
    // Scans all Total_disp rows under the table lock and returns the first row with that IO, or
    // -1. Only the IO is compared, since every row has the same numero.
    int rowOf(const QString& io) {
        auto lock = table.lock();
        for (int r = 0; r < table.Total_disp; ++r)
            if (table.cell(col::IO, r) == io)
                return r;
        return -1;
    }
};

// A command refused before any point is read (commands off, a malformed or retained message) is
// in the audit trail too, naming the point its topic named.
TEST_F(RemoteCommandRun, RefusalsBeforeThePointIsReadAreAudited) {
    // The audit file is opened at the fixture's path and handed to the gate, so refusals are
    // recorded.
    AuditTrail audit;
    audit.open(path);
    gate->setAudit(&audit);
    // Three refusals in turn: commands switched off, a malformed "{", and a retained message (the
    // fourth parse argument). All three come before any point is read.
    executeRemoteCommand(*gate, parseRemoteCommand("1234512", "2", json("ON")), false);
    executeRemoteCommand(*gate, parseRemoteCommand("1234512", "2", "{"), true);
    executeRemoteCommand(*gate, parseRemoteCommand("1234512", "2", json("ON"), true), true);
    audit.flush();
    std::vector<QStringList> rows;
    for (const AuditRow& r : AuditTrail::query(path, {}))
        rows.push_back({r.entry.origem, r.entry.ponto, r.entry.resultado, r.entry.motivo});
    // The query's rows are reversed so that rows[0] is the first refusal sent.
    std::reverse(rows.begin(), rows.end());
    const auto row = [](const char* motivo) {
        return QStringList{"remoto", "1234512 I/O 2", "recusado", QString::fromUtf8(motivo)};
    };
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(row("comandos remotos desligados neste painel"), rows[0]);
    // Only the start of the malformed reason is fixed. The rest may describe the parse error.
    EXPECT_TRUE(rows[1][3].startsWith("mensagem malformada")) << rows[1][3].toStdString();
    EXPECT_EQ(row("comando retido recusado"), rows[2]);
    // None of the three refusals touched point 2's StCom.
    EXPECT_EQ(QStringLiteral("OFF"), lockedCell(table, col::StCom, rowOf("2")));
}

TEST_P(RemoteCommandRun, ObeysTheOperatorsRules) {
    const CommandCase& c = GetParam();
    const QString io = QString::fromUtf8(c.io);
    const int row = rowOf(io);
    // StCom before the command, or empty when the addressed io has no row.
    const QString before = row >= 0 ? lockedCell(table, col::StCom, row) : QString();
    const RemoteCommand command = parseRemoteCommand(QString::fromUtf8(c.serie), io, c.payload);
    const CommandReply reply = executeRemoteCommand(*gate, command, c.commandsOn);

    EXPECT_EQ(reply.accepted, c.accepted) << reply.reason.toStdString();
    // A refusal for password or consent must leave `estado` empty, so nothing of the point's state
    // is told.
    if (reply.reason.contains(QStringLiteral("senha")) ||
        reply.reason.contains(QStringLiteral("não permitido"))) {
        EXPECT_TRUE(reply.estado.isEmpty()) << "nothing of the point told";
    }
    EXPECT_TRUE(reply.reason.contains(QString::fromUtf8(c.reason))) << reply.reason.toStdString();
    // Unchanged unless the case expects a new StCom.
    if (row >= 0) {
        EXPECT_EQ(lockedCell(table, col::StCom, row),
                  c.stComAfter ? QString::fromUtf8(c.stComAfter) : before);
    }
    const auto events =
        sqlRows(path, QStringLiteral("SELECT Tipo_evento, Descricao, Nome, Ns_causador, Acao "
                                     "FROM BD_Eventos"));
    if (!c.eventWritten) {
        EXPECT_TRUE(events.empty());
        return;
    }
    ASSERT_EQ(events.size(), 1u);
    // The same record as the point dialog's "ON/OFF".
    EXPECT_EQ(events[0],
              (QStringList{QStringLiteral("Comando I/O:") + io, QString::fromUtf8(c.stComAfter),
                           QStringLiteral("Ponto ") + io, QStringLiteral("1234512"),
                           QStringLiteral("Enviado")}));
}

// "already_there" is accepted, yet changes nothing and writes no event. On io 3, which is OFF, an
// OFF with a wrong password is still "senha incorreta", so the password is checked before the
// state. io 5 has StCom ON with lido OFF, so a new command must wait. A plain ON to a pulsed
// output is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteCommandRun,
    ::testing::Values(
        CommandCase{"switches_on", true, "1234512", "2", json("ON"), true, "enviado", "ON", true},
        CommandCase{"pulses", true, "1234512", "4", json("PUL"), true, "enviado", "PUL", true},
        CommandCase{"right_password", true, "1234512", "3", json("ON", "abc"), true, "enviado",
                    "ON", true},
        CommandCase{"commands_off", false, "1234512", "2", json("ON"), false, "desligados", nullptr,
                    false},
        CommandCase{"malformed", true, "1234512", "2", QByteArray("{"), false, "malformada",
                    nullptr, false},
        CommandCase{"no_password", true, "1234512", "3", json("ON"), false, "senha incorreta",
                    nullptr, false},
        CommandCase{"wrong_password", true, "1234512", "3", json("ON", "abd"), false,
                    "senha incorreta", nullptr, false},
        CommandCase{"wrong_password_for_the_state_it_has", true, "1234512", "3", json("OFF", "abd"),
                    false, "senha incorreta", nullptr, false},
        CommandCase{"no_consent", true, "1234512", "7", json("ON"), false,
                    "comando remoto não permitido", nullptr, false},
        CommandCase{"pulse_without_a_time", true, "1234512", "6", json("PUL"), false,
                    "sem tempo de pulso configurado", nullptr, false},
        CommandCase{"input_row", true, "1234512", "1", json("ON"), false, "não é uma saída digital",
                    nullptr, false},
        CommandCase{"unknown_module", true, "7654312", "2", json("ON"), false, "ponto desconhecido",
                    nullptr, false},
        CommandCase{"unknown_io", true, "1234512", "9", json("ON"), false, "ponto desconhecido",
                    nullptr, false},
        CommandCase{"already_there", true, "1234512", "2", json("OFF"), true, "já está em OFF",
                    nullptr, false},
        CommandCase{"plain_on_for_pulsed_output", true, "1234512", "4", json("ON"), false,
                    "não vai para ON", nullptr, false},
        CommandCase{"previous_command_pending", true, "1234512", "5", json("OFF"), false, "aguarde",
                    nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Before any save, load returns default MqttSettings. After save, every field reads back equal,
// including a password with non-ASCII characters. Apart from Mqtt_Config* tables and their
// autoindexes, the schema is unchanged.
TEST(MqttSettingsStoreTest, KeepsEverySettingInATableOfItsOwn) {
    DataFolder data;
    data.configure();
    const auto tablesBefore = sqlRows(
        data.database(), QStringLiteral("SELECT name, sql FROM sqlite_master ORDER BY name"));
    MqttSettings s;
    s.host = QStringLiteral("broker.local");
    s.port = 8883;
    s.clientId = QStringLiteral("painel-7");
    s.user = QStringLiteral("painel");
    s.password = QStringLiteral("s3nha çé");
    s.tlsCa = QStringLiteral("/etc/ca.crt");
    s.tlsCert = QStringLiteral("/etc/c.crt");
    s.tlsKey = QStringLiteral("/etc/c.key");
    s.keepAlive = 45;
    s.prefix = QStringLiteral("planta/sala1");
    s.commands = true;
    {
        Database db(data.database());
        EXPECT_EQ(MqttSettingsStore::load(db), MqttSettings{}) << "defaults before any is stored";
        MqttSettingsStore::save(db, s);
        EXPECT_EQ(MqttSettingsStore::load(db), s);
    }
    // The other tables are as they were.
    auto tablesAfter = sqlRows(data.database(),
                               QStringLiteral("SELECT name, sql FROM sqlite_master ORDER BY name"));
    // Drops the tables the store added, leaving only what existed before for the comparison.
    std::erase_if(tablesAfter, [](const QStringList& r) {
        return r[0].startsWith(QLatin1String("Mqtt_Config")) ||
               r[0].startsWith(QLatin1String("sqlite_autoindex_Mqtt"));
    });
    EXPECT_EQ(tablesAfter, tablesBefore);
}

// With no clientId set, effectiveClientId is the trimmed prefix. "planta/" gives "planta" for
// both.
TEST(MqttSettingsTest, PrefixAndProblems) {
    MqttSettings s;
    EXPECT_FALSE(s.enabled()) << "no broker until a host is set";
    EXPECT_FALSE(s.commands) << "remote commands are off by default";
    EXPECT_TRUE(s.topicPrefix().startsWith(QLatin1String("telvara/")));
    s.prefix = QStringLiteral("planta/");
    EXPECT_EQ(s.topicPrefix(), QStringLiteral("planta"));
    EXPECT_EQ(s.effectiveClientId(), QStringLiteral("planta"));
    EXPECT_TRUE(s.problem().isEmpty());
    s.prefix = QStringLiteral("planta/#");
    // A "#" in the prefix is a problem.
    EXPECT_FALSE(s.problem().isEmpty());
    s.prefix.clear();
    s.port = 0;
    // With the prefix cleared and port 0, a problem is reported too.
    EXPECT_FALSE(s.problem().isEmpty());
}

// "Status:" of the main window, step by step: the reason the link went down stays through its
// attempts to connect again, follows a new reason, and goes once the link is up or off.
TEST(MqttStatusLineTest, SaysWhyTheLinkIsDownForAsLongAsItIsDown) {
    using S = MqttStatus::State;
    const QString refused = QStringLiteral("conexão recusada: nenhum servidor MQTT no endereço");
    const QString lost = QStringLiteral("conexão com o servidor MQTT perdida");
    const struct {
        S state;
        QString reason;
        QString said;
    } steps[] = {
        {S::Off, {}, {}},
        {S::Connecting, {}, {}},
        {S::Down, refused, "MQTT desconectado: " + refused},
        {S::Connecting, {}, "MQTT desconectado: " + refused},
        {S::Down, refused, "MQTT desconectado: " + refused},
        {S::Connecting, {}, "MQTT desconectado: " + refused},
        {S::Connected, {}, {}},
        {S::Down, lost, "MQTT desconectado: " + lost},
        {S::Connecting, {}, "MQTT desconectado: " + lost},
        {S::Off, {}, {}},
        {S::Connecting, {}, {}},
    };
    // One line object is stepped through all states, so a reason given on Down is remembered
    // through later Connecting steps. Connected or Off forgets it, which is why Connecting after
    // Off says nothing.
    MqttStatusLine line;
    int n = 0;
    for (const auto& s : steps) {
        // The step index shows in a failure message.
        SCOPED_TRACE(n++);
        MqttStatus status;
        status.state = s.state;
        status.reason = s.reason;
        EXPECT_EQ(line.step(status), s.said);
    }
}

// What a point message says of its value: the number in "valor" and how far it can be trusted.
TEST(PointQualityTest, ValueAsANumberAndItsQuality) {
    struct Case {
        const char* name;
        PointRow row;
        const char* exibido; // the shown value as the link writes it
        std::optional<double> valorNum;
        QString qualidade;
    };
    PointRow analog{.numero = "1234503", .io = "5", .stLido = "", .tipo = "ENTRADA ANC"};
    PointRow digital{.numero = "1234503", .io = "1", .stLido = "ON", .tipo = "ENTRADA DIG"};
    PointRow silent = analog;
    silent.evento = QStringLiteral("Desconectado");
    PointRow noReading = digital;
    noReading.stLido = QString();
    // Displayed values use a decimal comma: "42,50" is 42.5. On the 0 to 100 shown scale, 100,00
    // is good and 100,01 and −0,50 are out of range. A module marked "Desconectado" gives
    // no-communication quality even with a number shown. Text that is not a number gives no
    // valorNum but keeps its quality.
    const Case cases[] = {
        {"analog within its scale", analog, "42,50", 42.5, kQualidadeBoa},
        {"analog at its scale's end", analog, "100,00", 100.0, kQualidadeBoa},
        {"analog above its scale", analog, "100,01", 100.01, kQualidadeForaDaFaixa},
        {"analog below its scale", analog, "-0,50", -0.5, kQualidadeForaDaFaixa},
        {"module silent", silent, "42,50", 42.5, kQualidadeSemComunicacao},
        {"digital without a total", digital, "", std::nullopt, kQualidadeBoa},
        {"digital total", digital, "12,5000", 12.5, kQualidadeBoa},
        {"nothing read yet", noReading, "", std::nullopt, kQualidadeNaoRegistrado},
        {"not a number", digital, "abc", std::nullopt, kQualidadeBoa},
    };
    // A fresh table per case, so each case's row is row 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointTable table;
        appendRow(table, c.row);
        auto lock = table.lock();
        // Scale 0 to 10000 raw, 0 to 100 shown.
        for (auto [column, text] : {std::pair{col::Param1, "0"},
                                    {col::Param2, "10000"},
                                    {col::Param3, "0"},
                                    {col::Param4, "100"},
                                    {col::ALMin, "0"},
                                    {col::ALMax, "0"}})
            table.setCell(column, 0, QString::fromLatin1(text));
        table.setCell(col::ValorExibido, 0, QString::fromUtf8(c.exibido));
        const PointState p = pointStates(table).at(0);
        EXPECT_EQ(c.valorNum, p.valorNum);
        EXPECT_EQ(c.qualidade, p.qualidade);
        // QJsonValue() is JSON null, while a missing key reads as undefined. So a point without a
        // number must carry "valorNum": null in its payload.
        const QJsonObject o = QJsonDocument::fromJson(pointPayload(p, {})).object();
        EXPECT_EQ(c.valorNum ? QJsonValue(*c.valorNum) : QJsonValue(), o.value("valorNum"));
        EXPECT_EQ(c.qualidade, o.value("qualidade").toString());
    }
}

// A broker that does not answer: what waits for it stays bounded.
class MqttWithoutBroker : public LogsTest {
protected:
    // Four points of one module, as the point counts in the tests below expect.
    PointTable table;
    void SetUp() override {
        start(50, 50);
        PointRow row;
        row.numero = QStringLiteral("1234512");
        row.modelo = QStringLiteral("VOLK-Sela");
        row.tipo = QStringLiteral("SAIDA DIG");
        row.stLido = QStringLiteral("OFF");
        appendModule(table, 4, row);
    }
    // No broker is listening on a fresh free port, so the link never connects. Everything handed
    // to it stays waiting, which is what these tests count.
    static MqttSettings nowhere() {
        MqttSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = freePort(); // nobody listens
        s.prefix = QStringLiteral("teste");
        return s;
    }
};

// publishChangedPoints returns how many points it handed over on that call. Point 1 is toggled 50
// times, yet only one state per point waits, so 4 remain waiting and none are dropped.
TEST_F(MqttWithoutBroker, HandsOnlyChangedPointsAndKeepsTheNewestOfEach) {
    MqttLink link(table, run->events, run->totals, clock);
    link.apply(nowhere());
    EXPECT_EQ(link.publishChangedPoints(), 4) << "every point at first";
    EXPECT_EQ(link.publishChangedPoints(), 0) << "nothing changed";
    for (int i = 0; i < 50; ++i) {
        setLockedCell(table, col::StLido, 1, i % 2 ? QStringLiteral("ON") : QStringLiteral("OFF"));
        link.publishChangedPoints();
    }
    // Rx1 is not part of the point message, so changing it hands over nothing. Changing Nome hands
    // over one point.
    setLockedCell(table, col::Rx1, 2, QStringLiteral("7")); // not a shown field
    EXPECT_EQ(link.publishChangedPoints(), 0);
    setLockedCell(table, col::Nome, 3, QStringLiteral("Bomba"));
    EXPECT_EQ(link.publishChangedPoints(), 1);
    EXPECT_EQ(link.status().waiting, 4u) << "one state per point waits, however often it changed";
    EXPECT_EQ(link.status().dropped, 0u);
}

TEST_F(MqttWithoutBroker, TurnedOnAgainOrMovedToAnotherPrefixHandsEveryPointAgain) {
    MqttLink link(table, run->events, run->totals, clock);
    // Before any settings are applied there is no broker, so nothing is handed over.
    EXPECT_EQ(link.publishChangedPoints(), 0) << "no broker set";
    link.apply(nowhere());
    EXPECT_EQ(link.publishChangedPoints(), 4);
    const MqttSettings on = link.settings();
    // Switching off and on again hands all four points over again, even though the table is
    // unchanged. Moving to another prefix does the same.
    link.apply({});
    link.apply(on);
    EXPECT_EQ(link.publishChangedPoints(), 4) << "the table did not change meanwhile";
    MqttSettings moved = on;
    moved.prefix = QStringLiteral("outro");
    link.apply(moved);
    EXPECT_EQ(link.publishChangedPoints(), 4);
}

TEST_F(MqttWithoutBroker, DropsTheOldestRecordsBeyondTheBoundAndCountsThem) {
    MqttClient::Limits limits;
    limits.records = 3;
    // With room for only 3 records, 5 events leave 3 waiting and count 5 − 3 = 2 dropped.
    MqttLink link(table, run->events, run->totals, clock, limits);
    link.apply(nowhere());
    for (int i = 0; i < 5; ++i)
        run->events.Registrar_log(entrada(QStringLiteral("E%1").arg(i)));
    const MqttStatus s = link.status();
    EXPECT_EQ(s.waiting, 3u);
    EXPECT_EQ(s.dropped, 2u);
    EXPECT_NE(s.state, MqttStatus::State::Connected);
}

TEST_F(MqttWithoutBroker, ACommandIdSeenInTheLastTenMinutesIsAnsweredAgainAndNotCarriedOut) {
    MqttLink link(table, run->events, run->totals, clock);
    // Consent for io 1 to 4 and commands switched on, so only the id memory decides what happens
    // below.
    CommandGate gate(table, run->events);
    std::set<std::pair<QString, QString>> consent;
    for (const char* io : {"1", "2", "3", "4"})
        consent.emplace(QStringLiteral("1234512"), QString::fromLatin1(io));
    gate.setRemoteConsent(consent);
    link.setCommandGate(gate);
    MqttSettings s = nowhere();
    s.commands = true;
    link.apply(s);
    const QString serie = QStringLiteral("1234512");
    const auto stCom = [&](int row) {
        return lockedCell(table, col::StCom, row);
    };
    const auto operatorOff = [&](int row) {
        setLockedCell(table, col::StCom, row, QStringLiteral("OFF"));
    };
    const auto commandEvents = [&] {
        return sqlRows(path, QStringLiteral("SELECT Tipo_evento FROM BD_Eventos")).size();
    };
    // Rows 0 to 3 hold io 1 to 4.
    const QByteArray on = R"({"estado":"ON","id":"pedido-1"})";

    const CommandReply first = link.command(serie, QStringLiteral("1"), on);
    ASSERT_TRUE(first.accepted) << first.reason.toStdString();
    EXPECT_EQ(first.estado, QStringLiteral("ON"));
    EXPECT_EQ(first.id, QStringLiteral("pedido-1"));
    // The reply's payload carries the command's id back.
    EXPECT_EQ(QJsonDocument::fromJson(first.payload(clock.now())).object().value("id"),
              QStringLiteral("pedido-1"));
    // Resets point 1 to OFF, so a second carrying-out of "pedido-1" would show as ON.
    operatorOff(0);

    // A redelivery 9:59 later, on its own topic or another point's: the first
    // answer, and neither point switches.
    clock.advanceSecs(599);
    // At 599 s the same id returns the first reply unchanged, even when it arrives on io 2's
    // topic. Neither point switches, and BD_Eventos still has one row.
    for (const char* io : {"1", "2"})
        EXPECT_EQ(link.command(serie, QString::fromUtf8(io), on), first) << io;
    EXPECT_EQ(stCom(0), QStringLiteral("OFF"));
    EXPECT_EQ(stCom(1), QStringLiteral("OFF"));
    EXPECT_EQ(commandEvents(), 1u);

    // Ten minutes after it was first seen, the id is free again.
    clock.advanceSecs(1);
    EXPECT_EQ(link.command(serie, QStringLiteral("1"), on).reason,
              QStringLiteral("comando enviado"));
    EXPECT_EQ(stCom(0), QStringLiteral("ON"));
    EXPECT_EQ(commandEvents(), 2u);

    // A refusal is the first answer too: the same id with a usable state is not
    // carried out.
    const CommandReply refused =
        link.command(serie, QStringLiteral("3"), R"({"estado":"LIGA","id":"pedido-2"})");
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(link.command(serie, QStringLiteral("3"), R"({"estado":"ON","id":"pedido-2"})"),
              refused);
    EXPECT_EQ(stCom(2), QStringLiteral("OFF"));

    // Without an id every message is a command of its own.
    link.command(serie, QStringLiteral("4"), json("ON"));
    operatorOff(3);
    EXPECT_EQ(link.command(serie, QStringLiteral("4"), json("ON")).reason,
              QStringLiteral("comando enviado"));
    EXPECT_EQ(stCom(3), QStringLiteral("ON"));
}

TEST(AnsweredCommandsTest, KeepsAFewThousandIdsAndForgetsTheOldestFirst) {
    // All 10000 ids are remembered at the same moment, so only the bound forgets any.
    AnsweredCommands answered;
    const QDateTime at(QDate(2024, 3, 9), QTime(14, 0));
    for (int i = 0; i < 10000; ++i)
        answered.remember(QString::number(i), {true, QString::number(i), {}}, at);
    ASSERT_LE(answered.size(), 5000u);
    // If 5000 are kept, ids 5000 to 9999 remain: "4999" is gone, "5000" is found with its own
    // reason, and the newest, "9999", is always found.
    const int oldestKept = 10000 - static_cast<int>(answered.size());
    EXPECT_FALSE(answered.find(QString::number(oldestKept - 1), at));
    const auto kept = answered.find(QString::number(oldestKept), at);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->reason, QString::number(oldestKept));
    EXPECT_TRUE(answered.find(QStringLiteral("9999"), at));
}

TEST_F(MqttWithoutBroker, SaysInPortugueseWhyTheLinkIsDown) {
    MqttLink link(table, run->events, run->totals, clock);
    link.apply(nowhere());
    // With nobody listening, the link reaches Down within 15 s and its reason says the connection
    // was refused. Applying empty settings takes it to Off.
    ASSERT_TRUE(eventually([&] { return link.status().state == MqttStatus::State::Down; },
                           std::chrono::seconds(15)));
    EXPECT_TRUE(link.status().reason.contains(QStringLiteral("conexão recusada")))
        << link.status().reason.toStdString();
    link.apply({});
    ASSERT_TRUE(eventually([&] { return link.status().state == MqttStatus::State::Off; }));
}

} // namespace
