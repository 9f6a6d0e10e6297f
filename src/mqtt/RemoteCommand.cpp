#include "mqtt/RemoteCommand.h"

#include "mqtt/MqttMessages.h"
#include "operator/CommandEvent.h"
#include "operator/OutputToggle.h"
#include "points/PointTable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace telvara {

namespace {

// An optional text field of at most kMaxCommandTextChars characters, into `out` when there; false
// when it is there but is not such a text.
bool optionalText(const QJsonObject& o, const QString& key, QString& out) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return true;
    // Counted in code points, so a name outside the Basic Multilingual Plane is not cut short.
    if (!v.isString() || v.toString().toUcs4().size() > kMaxCommandTextChars)
        return false;
    out = v.toString();
    return true;
}

RemoteCommand parseMessage(const QString& serie, const QString& io, const QByteArray& payload) {
    RemoteCommand c{serie, io, {}, {}, {}};
    if (payload.size() > kMaxCommandBytes) {
        c.refusal =
            QStringLiteral("mensagem grande demais (máximo %1 bytes)").arg(kMaxCommandBytes);
        return c;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        c.refusal = QStringLiteral("mensagem malformada: esperado um objeto JSON");
        return c;
    }
    const QJsonObject o = doc.object();
    // The id first: every later refusal is then answered with it.
    if (!optionalText(o, QStringLiteral("id"), c.id)) {
        c.refusal = QStringLiteral("mensagem malformada: \"id\" é um texto de até %1 caracteres")
                        .arg(kMaxCommandTextChars);
        return c;
    }
    if (!optionalText(o, QStringLiteral("quem"), c.quem)) {
        c.refusal = QStringLiteral("mensagem malformada: \"quem\" é um texto de até %1 caracteres")
                        .arg(kMaxCommandTextChars);
        return c;
    }
    const QJsonValue estado = o.value(QStringLiteral("estado"));
    const QJsonValue senha = o.value(QStringLiteral("senha"));
    if (!estado.isString() || (!senha.isUndefined() && !senha.isString())) {
        c.refusal = QStringLiteral("mensagem malformada: \"estado\" e \"senha\" são textos");
        return c;
    }
    c.estado = estado.toString();
    c.senha = senha.toString();
    if (c.estado != QLatin1String("ON") && c.estado != QLatin1String("OFF") &&
        c.estado != QLatin1String("PUL"))
        c.refusal = QStringLiteral("estado desconhecido \"%1\": use ON, OFF ou PUL").arg(c.estado);
    return c;
}

} // namespace

RemoteCommand parseRemoteCommand(const QString& serie, const QString& io, const QByteArray& payload,
                                 bool retained) {
    RemoteCommand c = parseMessage(serie, io, payload);
    // Read all the same, so that the refusal carries the id.
    if (retained)
        c.refusal = QStringLiteral("comando retido recusado");
    return c;
}

QByteArray CommandReply::payload(const QDateTime& at) const {
    QJsonObject o{{QStringLiteral("aceito"), accepted},
                  {QStringLiteral("motivo"), reason},
                  {QStringLiteral("hora"), isoUtc(at)}};
    if (!estado.isEmpty())
        o.insert(QStringLiteral("comandado"), estado);
    if (!id.isEmpty())
        o.insert(QStringLiteral("id"), id);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

CommandReply executeRemoteCommand(PointTable& table, EventLog& log, const RemoteCommand& c,
                                  bool commandsOn) {
    if (!commandsOn)
        return {false, QStringLiteral("comandos remotos desligados neste painel"), {}};
    if (!c.refusal.isEmpty())
        return {false, c.refusal, {}};
    auto lock = table.lock();
    int row = -1;
    for (int r = 0; r < table.Total_disp && row < 0; ++r)
        if (topicLevel(table.cell(col::Numero, r)) == c.serie &&
            topicLevel(table.cell(col::IO, r)) == c.io)
            row = r;
    if (row < 0)
        return {
            false, QStringLiteral("ponto desconhecido: nenhum módulo registrado tem este I/O"), {}};
    const QString tipo = table.cell(col::Tipo, row);
    const OutputState now{table.cell(col::StLido, row), table.cell(col::StCom, row)};
    if (tipo != QLatin1String("SAIDA DIG") && tipo != QLatin1String("SAIDA DIGP"))
        return {false, QStringLiteral("o ponto não é uma saída digital (%1)").arg(tipo), now.StCom};
    const QString senha = table.cell(col::Senha, row);
    if (!senha.isEmpty() && c.senha != senha)
        return {false, QStringLiteral("senha incorreta"), now.StCom};
    if (now.StCom == c.estado)
        return {true, QStringLiteral("a saída já está em %1").arg(c.estado), now.StCom};
    // As the dialog's "ON/OFF": a command still on its way to the module is not overtaken.
    if (now.StLido != now.StCom && now.StCom != QLatin1String("PUL"))
        return {false, QStringLiteral("aguarde: o comando anterior ainda não chegou ao módulo"),
                now.StCom};
    if (toggledOutput(tipo, now).StCom != c.estado)
        return {false,
                QStringLiteral("a saída (%1, comandada %2) não vai para %3 por um comando")
                    .arg(tipo, now.StCom.isEmpty() ? QStringLiteral("vazio") : now.StCom, c.estado),
                now.StCom};
    const PendingEvent e = commandOutputLocked(table, log, row);
    return {true, QStringLiteral("comando enviado"), e.Descricao_evento};
}

} // namespace telvara
