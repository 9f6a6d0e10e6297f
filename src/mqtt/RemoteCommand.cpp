/*
 * Turns an MQTT command message into a RemoteCommand, hands it to the CommandGate as a remote
 * request and builds the JSON answer. Parsing checks in a fixed order and records the first
 * problem in `refusal` instead of throwing. executeRemoteCommand sends a refused message, or any
 * message while commands are off, to gate.refuseUnread without looking at the table; otherwise it
 * finds the row under the table lock, executes, and writes events after the lock is released.
 */
#include "mqtt/RemoteCommand.h"

#include "core/DatabaseError.h"
#include "mqtt/MqttMessages.h"
#include "operator/CommandGate.h"
#include "points/PointTable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace telvara {

namespace {

// An optional text field of at most kMaxCommandTextChars characters, into `out` when there; false
// when it is there but is not such a text.
bool optionalText(const QJsonObject& o, const QString& key, QString& out) {
    // An absent key leaves `out` unchanged; null, a number or a 65-character text is refused.
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return true;
    // Counted in code points, so a name outside the Basic Multilingual Plane is not cut short.
    if (!v.isString() || v.toString().toUcs4().size() > kMaxCommandTextChars)
        return false;
    out = v.toString();
    return true;
}

// Order: size, JSON object, id, quem, field types, state value. The size check comes first, so an
// oversized payload is never parsed.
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
    // An absent password converts to empty text.
    c.senha = senha.toString();
    // The match is exact: "on" is refused. The state is kept, so the refusal can quote it.
    if (c.estado != QLatin1String("ON") && c.estado != QLatin1String("OFF") &&
        c.estado != QLatin1String("PUL"))
        c.refusal = QStringLiteral("estado desconhecido \"%1\": use ON, OFF ou PUL").arg(c.estado);
    return c;
}

} // namespace

// A retained message replaces any earlier refusal, but is still parsed so id and quem are filled
// in.
RemoteCommand parseRemoteCommand(const QString& serie, const QString& io, const QByteArray& payload,
                                 bool retained) {
    RemoteCommand c = parseMessage(serie, io, payload);
    // Read all the same, so that the refusal carries the id.
    if (retained)
        c.refusal = QStringLiteral("comando retido recusado");
    return c;
}

// "comandado" and "id" appear only when not empty; Compact keeps the JSON on one line.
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

CommandRequest remoteRequest(const RemoteCommand& c) {
    CommandRequest request;
    request.source = CommandSource::Remoto;
    request.who = c.quem;
    request.whoDeclared = !c.quem.isEmpty();
    request.wanted = c.estado;
    request.password = c.senha;
    request.point = std::pair{c.serie, c.io};
    return request;
}

CommandReply executeRemoteCommand(CommandGate& gate, const RemoteCommand& c, bool commandsOn) {
    CommandRequest request = remoteRequest(c);
    // Checked before the message's own refusal, so with commands off every message gets this
    // reason.
    if (!commandsOn) {
        const QString reason = QStringLiteral("comandos remotos desligados neste painel");
        gate.refuseUnread(request, reason);
        return {false, reason, {}};
    }
    if (!c.refusal.isEmpty()) {
        gate.refuseUnread(request, c.refusal);
        return {false, c.refusal, {}};
    }
    // The point is cleared so a found row identifies it alone. The loop condition stops once a row
    // is set, so the first match wins.
    request.point.reset();
    CommandOutcome outcome;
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
        outcome = gate.executeLocked(request);
    }
    // Events are written only after a command was sent, outside the table lock; a write failure is
    // thrown with the output already switched.
    if (outcome.result == CommandOutcome::Result::Sent) {
        if (const QString error = gate.writeEvents(); !error.isEmpty())
            throw DatabaseError(error);
    }
    return {outcome.accepted(), outcome.reason, outcome.commanded};
}

} // namespace telvara
