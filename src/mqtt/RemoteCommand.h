#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace telvara {

class CommandGate;
struct CommandRequest;

inline constexpr int kMaxCommandBytes = 1024;
// Of "id" and "quem", in characters (code points).
inline constexpr int kMaxCommandTextChars = 64;

// A command that arrived on <prefix>/pontos/<serial>/<io>/comando. `refusal` is set when the
// message itself is unusable (retained, too large, not JSON, an unknown state), before any point
// is looked at.
struct RemoteCommand {
    QString serie, io; // topic levels
    QString estado;    // "ON", "OFF" or "PUL"
    QString senha;
    QString refusal;
    // Added fields have defaults, so initialisations that leave them out stay as they were.
    QString id = {};   // the sender's "id", echoed in the answer; empty when absent
    QString quem = {}; // the sender's declared name; empty when absent
};

// `retained`: the broker's retain flag. A retained command is a stored one replayed at a
// (re)connect, not a request made now, so it is refused whatever it says.
RemoteCommand parseRemoteCommand(const QString& serie, const QString& io, const QByteArray& payload,
                                 bool retained = false);

// The answer on .../comando/resposta.
struct CommandReply {
    bool accepted = false;
    QString reason;  // in Portuguese; what was done or why not
    QString estado;  // the point's commanded state afterwards, when the point exists
    QString id = {}; // the command's "id", echoed when it had one
    QByteArray payload(const QDateTime& at) const;
    bool operator==(const CommandReply&) const = default;
};

// The request a remote command makes of the command path, naming the point by its topic levels.
CommandRequest remoteRequest(const RemoteCommand& c);

// Carries out a command on the window's thread through the command path, as source "remoto":
// only on an output row of a connected module, with the point's command password when it has
// one and with the point's consent when it has none (both before anything about the point is
// said), and only when the toggle leads to the state asked for. A command that finds the output
// already there is accepted and changes nothing; one refused changes nothing. A failed write of
// the event is thrown on, the output switched (as for the dialog).
CommandReply executeRemoteCommand(CommandGate& gate, const RemoteCommand& c, bool commandsOn);

} // namespace telvara
