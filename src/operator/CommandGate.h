#pragma once

#include "audit/AuditEntry.h"
#include "points/PendingItems.h"

#include <QString>

#include <optional>
#include <set>
#include <utility>

namespace telvara {

class AuditTrail;
class EventLog;
class PointTable;

inline const QString kModuloNaoConectadoMotivo = QStringLiteral("módulo não conectado");
inline const QString kSemTempoDePulso = QStringLiteral("sem tempo de pulso configurado");

// Where a command comes from. Each source meets the guards that fit it.
enum class CommandSource {
    Tela,        // the point dialog: the operator at the workstation, no password asked
    Painel,      // the custom panel: the command password typed in its dialog
    Remoto,      // a message from the broker: the password in the message, or the point's consent
    Verificacao, // the commissioning checkout, behind the software password
    Modbus,      // a client of the Modbus server: never a point with a command password
};
QString commandSourceText(CommandSource source);

// One command on one output.
struct CommandRequest {
    CommandSource source = CommandSource::Tela;
    QString who;
    bool whoDeclared = false; // sent along with the message; nobody vouches for it
    int row = -1;
    // When set, the row must still hold this point (serial and I/O number as the table has
    // them): after a reset or a re-registration the row may hold another point.
    std::optional<std::pair<QString, QString>> point;
    // "ON", "OFF" or "PUL"; empty: the output toggles as the operator's button does.
    QString wanted;
    // The command password the source carries; nullopt for sources that carry none.
    std::optional<QString> password;
};

struct CommandOutcome {
    enum class Result {
        Sent,         // the output toggled and the command event was queued
        AlreadyThere, // accepted: the output already had the state asked for
        Pending,      // the previous command has not reached the module yet
        Refused,      // a guard refused it; reason says which
    };
    Result result = Result::Refused;
    QString reason;    // in Portuguese
    QString commanded; // the point's commanded state afterwards; empty when not to be said
    std::optional<PendingEvent> event;
    // The event could not be written after the step: it waits in the queue (the output switched).
    QString eventError;
    bool accepted() const { return result == Result::Sent || result == Result::AlreadyThere; }
};

// The one way an output is commanded: every source's request goes through the same guards, the
// same output toggle and the same command event, and each request, accepted or refused, leaves
// an audit row. Runs on the window's thread (the command event is written there, never under the
// point-table lock).
class CommandGate {
public:
    CommandGate(PointTable& table, EventLog& log, AuditTrail* audit = nullptr);

    void setAudit(AuditTrail* audit) { audit_ = audit; }
    AuditTrail* audit() const { return audit_; }
    PointTable& table() { return table_; }
    // The points an operator allowed to take remote commands without a password.
    void setRemoteConsent(std::set<std::pair<QString, QString>> consent) {
        consent_ = std::move(consent);
    }
    bool remoteConsent(const QString& serial, const QString& io) const {
        return consent_.contains({serial, io});
    }

    // Takes the point-table lock for the step, then writes the command event after the unlock.
    CommandOutcome execute(const CommandRequest& request);
    // For a caller that holds the lock already: the command event is only queued, for the
    // caller's writeEvents() after its unlock or the event timer.
    CommandOutcome executeLocked(const CommandRequest& request);
    // Writes the queued events now; empty, or why they wait in the queue. Without the lock.
    QString writeEvents();

    // A request refused before any point is looked at (remote commands off, a malformed,
    // retained or repeated message, a busy link): its audit row, from the point the request
    // names. Takes no lock; any thread.
    void refuseUnread(const CommandRequest& request, const QString& reason);

    // The row of a module's point, -1 when no row in use holds it. The caller holds the lock.
    static int rowOf(const PointTable& table, const QString& serial, const QString& io);

private:
    CommandOutcome decideLocked(const CommandRequest& request, int row);
    void audit(const CommandRequest& request, int row, const CommandOutcome& outcome,
               const QString& asked);

    PointTable& table_;
    EventLog& log_;
    AuditTrail* audit_;
    std::set<std::pair<QString, QString>> consent_;
};

// A stored pulse specification the module link can send: "P", "C" or "L", two digits.
bool hasPulseLength(const QString& valor);

} // namespace telvara
