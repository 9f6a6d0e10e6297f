// Feeds arbitrary messages to the remote-command reader and checks what it makes of them: a
// command it does not refuse names a state the output can take, came in a message of the allowed
// size and was not a broker's retained replay; the texts it keeps are within their limits; and the
// answer it leads to is a JSON object that carries the sender's id back.
//
// Input: [flags][payload]; bit 0 of flags is the broker's retain flag.

#include "mqtt/RemoteCommand.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "remote command: %s\n", what);
    std::abort();
}

bool withinLimit(const QString& text) {
    return text.toUcs4().size() <= telvara::kMaxCommandTextChars;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool retained = (data[0] & 1) != 0;
    const QByteArray payload(reinterpret_cast<const char*>(data + 1),
                             static_cast<qsizetype>(size - 1));
    const telvara::RemoteCommand c = telvara::parseRemoteCommand(
        QStringLiteral("0000140"), QStringLiteral("3"), payload, retained);
    if (c.serie != QLatin1String("0000140") || c.io != QLatin1String("3"))
        broken("the point is not the one the topic named");
    if (retained && c.refusal != QLatin1String("comando retido recusado"))
        broken("a retained command was not refused as such");
    if (c.refusal.isEmpty()) {
        if (c.estado != QLatin1String("ON") && c.estado != QLatin1String("OFF") &&
            c.estado != QLatin1String("PUL"))
            broken("an unknown state was accepted");
        if (payload.size() > telvara::kMaxCommandBytes)
            broken("an oversized message was accepted");
    }
    if (!withinLimit(c.id) || !withinLimit(c.quem))
        broken("a text over its limit was kept");

    const telvara::CommandReply reply{false, c.refusal, {}, c.id};
    QJsonParseError error{};
    const QJsonDocument answer =
        QJsonDocument::fromJson(reply.payload(QDateTime::fromSecsSinceEpoch(0)), &error);
    if (error.error != QJsonParseError::NoError || !answer.isObject())
        broken("the answer is not a JSON object");
    if (answer.object().value(QStringLiteral("id")).toString() != c.id)
        broken("the answer does not carry the id back");
    return 0;
}
