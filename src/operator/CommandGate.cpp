/*
 * Decides and carries out operator commands on digital outputs in the point table. execute takes
 * the table lock, and executeLocked resolves the row and asks decideLocked. That function checks
 * the row, the sender's right (password or remote consent), the point type, the module's link
 * state and any command still under way. Only a Sent outcome toggles the output and queues a
 * command event. Each outcome is passed to the audit trail, when one was given, while the lock is
 * still held, and the event log is written only after the lock is released.
 */
#include "operator/CommandGate.h"

#include "audit/AuditTrail.h"
#include "operator/CommandEvent.h"
#include "operator/OutputToggle.h"
#include "points/PointTable.h"
#include "records/EventLog.h"

#include <QRegularExpression>

namespace telvara {

namespace {

using Result = CommandOutcome::Result;

// The refusal carries no event; commanded holds the output's current state when the refusal comes
// after it was read.
CommandOutcome refused(const QString& reason, const QString& commanded = {}) {
    return {Result::Refused, reason, commanded, std::nullopt, {}};
}

// Only these two types accept a request that names a target state.
bool isOutput(const QString& tipo) {
    return tipo == QLatin1String("SAIDA DIG") || tipo == QLatin1String("SAIDA DIGP");
}

// The sources that ask for a state rather than press the operator's button.
bool asksForState(const CommandRequest& r) {
    // An empty wanted means the toggle of the operator's button, and any other text names the
    // state asked for.
    return !r.wanted.isEmpty();
}

} // namespace

QString commandSourceText(CommandSource source) {
    switch (source) {
    case CommandSource::Tela:
        return origem::Tela;
    case CommandSource::Painel:
        return origem::Painel;
    case CommandSource::Remoto:
        return origem::Remoto;
    case CommandSource::Verificacao:
        return origem::Verificacao;
    case CommandSource::Modbus:
        return origem::Modbus;
    }
    // A value outside the listed sources gives an empty text.
    return {};
}

bool hasPulseLength(const QString& valor) {
    // The whole text must be P, then C or L, then two digits: "PC05" and "PL10" match, while "PC5"
    // and "PC050" do not.
    static const QRegularExpression spec(QStringLiteral("^P[CL][0-9][0-9]$"));
    return spec.match(valor).hasMatch();
}

CommandGate::CommandGate(PointTable& table, EventLog& log, AuditTrail* audit)
    : table_(table)
    , log_(log)
    , audit_(audit) {}

int CommandGate::rowOf(const PointTable& table, const QString& serial, const QString& io) {
    table.assertHeld();
    // The first row matching both serial and I/O among the Total_disp rows, else -1.
    for (int r = 0; r < table.Total_disp; ++r)
        if (table.cell(col::Numero, r) == serial && table.cell(col::IO, r) == io)
            return r;
    return -1;
}

CommandOutcome CommandGate::execute(const CommandRequest& request) {
    CommandOutcome outcome;
    {
        // The lock's scope ends before writeEvents, so disk writes never hold the table lock.
        auto lock = table_.lock();
        outcome = executeLocked(request);
    }
    if (outcome.result == Result::Sent)
        outcome.eventError = writeEvents();
    return outcome;
}

QString CommandGate::writeEvents() {
    // With the log closed, nothing is written and no error is returned.
    if (!log_.isOpen())
        return {};
    try {
        log_.TimerRegLogTimer(table_);
    } catch (const std::exception& e) {
        // The events stay queued, in order, for the event timer.
        return QString::fromUtf8(e.what());
    }
    return {};
}

CommandOutcome CommandGate::executeLocked(const CommandRequest& request) {
    table_.assertHeld();
    int row = request.row;
    // A row given directly takes precedence; the point (serial, I/O) is looked up only when no row
    // was given.
    if (row < 0 && request.point)
        row = rowOf(table_, request.point->first, request.point->second);
    // What the operator's button asks for is the state the toggle leads to, read before it.
    QString asked = request.wanted;
    // For a row out of range, asked stays empty and is audited as "alternar".
    if (asked.isEmpty() && row >= 0 && row < table_.Total_disp)
        asked = toggledOutput(table_.cell(col::Tipo, row),
                              {table_.cell(col::StLido, row), table_.cell(col::StCom, row)})
                    .StCom;
    CommandOutcome outcome = decideLocked(request, row);
    if (outcome.result == Result::Sent) {
        // Toggle first, then build the event, so that the event records the commanded state after
        // the toggle.
        toggleOutput(table_, row);
        outcome.event = commandEvent(table_, row);
        outcome.commanded = outcome.event->Descricao_evento;
        // Stamped and queued behind what the link queued before it; written after the unlock,
        // so no module's frame waits for the disk.
        outcome.event->raisedAt = table_.now();
        table_.pushEvent(*outcome.event);
    }
    // Audited while the lock is still held, so the row's cells read by audit are current.
    audit(request, row, outcome, asked);
    return outcome;
}

CommandOutcome CommandGate::decideLocked(const CommandRequest& request, int row) {
    if (row < 0 || row >= table_.Total_disp)
        return refused(request.source == CommandSource::Remoto ||
                               request.source == CommandSource::Modbus
                           ? QStringLiteral("ponto desconhecido: nenhum módulo registrado tem "
                                            "este I/O")
                           : QStringLiteral("O ponto da linha %1 não existe mais.").arg(row));
    const QString serial = table_.cell(col::Numero, row);
    const QString io = table_.cell(col::IO, row);
    // A row whose serial or I/O no longer matches the requested point is treated as a module that
    // is not connected.
    if (request.point && *request.point != std::pair{serial, io})
        return refused(kModuloNaoConectadoMotivo);
    const QString senha = table_.cell(col::Senha, row);
    // Nothing about the point is said before the sender has shown it may command it.
    switch (request.source) {
    case CommandSource::Remoto:
        // A point with a password needs the matching password, and a request with no password
        // never matches it. A point without one needs remote consent instead.
        if (senha.isEmpty() ? !remoteConsent(serial, io) : request.password != senha)
            return refused(senha.isEmpty() ? QStringLiteral("comando remoto não permitido neste "
                                                            "ponto")
                                           : QStringLiteral("senha incorreta"));
        break;
    case CommandSource::Modbus:
        // A point with a password refuses Modbus outright. The panel is checked only when it sends
        // a password and the point has one, while Tela and Verificacao are not checked.
        if (!senha.isEmpty())
            return refused(QStringLiteral("ponto com senha de comando: não aceita comando "
                                          "Modbus"));
        if (!remoteConsent(serial, io))
            return refused(QStringLiteral("comando remoto não permitido neste ponto"));
        break;
    case CommandSource::Painel:
        if (request.password && !senha.isEmpty() && *request.password != senha)
            return refused(QStringLiteral("senha incorreta"));
        break;
    case CommandSource::Tela:
    case CommandSource::Verificacao:
        break;
    }
    const QString tipo = table_.cell(col::Tipo, row);
    const OutputState now{table_.cell(col::StLido, row), table_.cell(col::StCom, row)};
    // The current commanded state goes back with the refusal so the sender sees where the output
    // stands.
    if (asksForState(request) && !isOutput(tipo))
        return refused(QStringLiteral("o ponto não é uma saída digital (%1)").arg(tipo), now.StCom);
    if (request.source == CommandSource::Remoto || request.source == CommandSource::Modbus) {
        // Only remote sources are stopped by a disconnected module; local sources go on.
        if (table_.cell(col::Evento, row) == QLatin1String("Desconectado"))
            return refused(kModuloNaoConectadoMotivo, now.StCom);
    }
    if (asksForState(request) && now.StCom == request.wanted)
        return {Result::AlreadyThere,
                QStringLiteral("a saída já está em %1").arg(request.wanted),
                now.StCom,
                std::nullopt,
                {}};
    // A command still on its way to the module is not overtaken. The custom panel waits for a
    // pulse's answer too; the others may end a pending pulse. The checkout waits for every answer
    // itself and may toggle twice in one step to reach a state.
    const bool pulsePasses =
        now.StCom == QLatin1String("PUL") && request.source != CommandSource::Painel;
    // A read state that differs from the commanded one means a command is under way: Pending for
    // every source but Verificacao, unless the commanded state is PUL and the source is not
    // Painel.
    if (now.StLido != now.StCom && !pulsePasses && request.source != CommandSource::Verificacao)
        return {Result::Pending,
                QStringLiteral("aguarde: o comando anterior ainda não chegou ao módulo"),
                now.StCom,
                std::nullopt,
                {}};
    const OutputState next = toggledOutput(tipo, now);
    // The state asked for must be exactly where one toggle leads from now; anything else is
    // refused rather than toggled.
    if (asksForState(request) && next.StCom != request.wanted)
        return refused(QStringLiteral("a saída (%1, comandada %2) não vai para %3 por um comando")
                           .arg(tipo, now.StCom.isEmpty() ? QStringLiteral("vazio") : now.StCom,
                                request.wanted),
                       now.StCom);
    // Without a stored length the link sends no pulse frame: it must not be reported as sent.
    if (next.StCom == QLatin1String("PUL") && !hasPulseLength(table_.cell(col::Valor, row)))
        return refused(kSemTempoDePulso, now.StCom);
    return {Result::Sent, QStringLiteral("comando enviado"), {}, std::nullopt, {}};
}

void CommandGate::refuseUnread(const CommandRequest& request, const QString& reason) {
    // Audits a request turned away before any table cell was read: row -1 keeps audit from reading
    // cells, so only the request's own point is recorded.
    audit(request, -1, refused(reason), request.wanted);
}

void CommandGate::audit(const CommandRequest& request, int row, const CommandOutcome& outcome,
                        const QString& asked) {
    if (!audit_)
        return;
    AuditEntry e;
    e.at = table_.now();
    e.origem = commandSourceText(request.source);
    e.quem = request.who;
    e.quemDeclarado = request.whoDeclared;
    // Read only when the caller holds the lock: a row was looked up.
    const bool known = row >= 0 && row < table_.Total_disp &&
                       (!request.point || *request.point == std::pair{table_.cell(col::Numero, row),
                                                                      table_.cell(col::IO, row)});
    e.acao = QStringLiteral("comando");
    if (known)
        e.ponto = auditPoint(table_.cell(col::Numero, row), table_.cell(col::IO, row),
                             table_.cell(col::Nome, row));
    else if (request.point)
        e.ponto = auditPoint(request.point->first, request.point->second, {});
    e.detalhe = asked.isEmpty() ? QStringLiteral("alternar") : asked;
    // accepted() of the outcome alone decides between Aceito and Recusado.
    e.resultado = outcome.accepted() ? resultado::Aceito : resultado::Recusado;
    e.motivo = outcome.reason;
    audit_->record(std::move(e));
}

} // namespace telvara
