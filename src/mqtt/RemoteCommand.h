#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace telvara {

class CommandGate;

inline constexpr int kMaxCommandBytes = 1024;

// A command that arrived on <prefix>/pontos/<serial>/<io>/comando. `refusal` is set when the
// message itself is unusable (too large, not JSON, an unknown state), before any point is looked
// at.
struct RemoteCommand {
    QString serie, io; // topic levels
    QString estado;    // "ON", "OFF" or "PUL"
    QString senha;
    QString refusal;
};

RemoteCommand parseRemoteCommand(const QString& serie, const QString& io,
                                 const QByteArray& payload);

// The answer on .../comando/resposta.
struct CommandReply {
    bool accepted = false;
    QString reason; // in Portuguese; what was done or why not
    QString estado; // the point's commanded state afterwards, when the point exists
    QByteArray payload(const QDateTime& at) const;
};

// Carries out a command on the window's thread through the command path, as source "remoto":
// only on an output row of a connected module, with the point's command password when it has
// one and with the point's consent when it has none (both before anything about the point is
// said), and only when the toggle leads to the state asked for. A command that finds the output
// already there is accepted and changes nothing; one refused changes nothing. A failed write of
// the event is thrown on, the output switched (as for the dialog).
CommandReply executeRemoteCommand(CommandGate& gate, const RemoteCommand& c, bool commandsOn);

} // namespace telvara
