#include "mqtt/RemoteCommand.h"

#include "core/DatabaseError.h"
#include "mqtt/MqttMessages.h"
#include "operator/CommandGate.h"
#include "points/PointTable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace telvara {

RemoteCommand parseRemoteCommand(const QString& serie, const QString& io,
                                 const QByteArray& payload) {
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

QByteArray CommandReply::payload(const QDateTime& at) const {
    QJsonObject o{{QStringLiteral("aceito"), accepted},
                  {QStringLiteral("motivo"), reason},
                  {QStringLiteral("hora"), isoUtc(at)}};
    if (!estado.isEmpty())
        o.insert(QStringLiteral("comandado"), estado);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

CommandReply executeRemoteCommand(CommandGate& gate, const RemoteCommand& c, bool commandsOn) {
    if (!commandsOn)
        return {false, QStringLiteral("comandos remotos desligados neste painel"), {}};
    if (!c.refusal.isEmpty())
        return {false, c.refusal, {}};
    CommandRequest request;
    request.source = CommandSource::Remoto;
    request.wanted = c.estado;
    request.password = c.senha;
    {
        auto lock = gate.table().lock();
        // The topic levels are the table's texts made safe for a topic.
        const PointTable& table = gate.table();
        for (int r = 0; r < table.Total_disp && request.row < 0; ++r)
            if (topicLevel(table.cell(col::Numero, r)) == c.serie &&
                topicLevel(table.cell(col::IO, r)) == c.io)
                request.row = r;
        if (request.row < 0)
            request.point = std::pair{c.serie, c.io}; // named in the audit row as asked
        const CommandOutcome outcome = gate.executeLocked(request);
        if (!outcome.eventError.isEmpty())
            throw DatabaseError(outcome.eventError);
        return {outcome.accepted(), outcome.reason, outcome.commanded};
    }
}

} // namespace telvara
