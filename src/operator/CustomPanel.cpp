/*
 * Runs the custom control panel's rules against the point table. FormShow loads the items. A click
 * picks the output row, then either opens the password dialog or sends the command through the
 * CommandGate. Two timers clear the wait message and re-enable the list. Linha_comandada and
 * chaveComandada are shared with the password dialog, which reads them when it shows and later
 * calls carryOutCommand or refuseCommand back.
 */
#include "operator/CustomPanel.h"

#include "core/ConfigRecord.h"
#include "core/DatabaseError.h"
#include "core/Login.h"
#include "core/TableConnection.h"
#include "points/PointTable.h"
#include "records/EventLog.h"

namespace telvara {

CustomPanel::CustomPanel(CustomPanelUi& ui, PointTable& table, CommandGate& commands, EventLog& log,
                         TableConnection& bdValores)
    : ui_(ui)
    , table_(table)
    , commands_(commands)
    , log_(log)
    , bdValores_(bdValores) {}

std::optional<PanelContents> CustomPanel::FormShow() {
    PanelContents contents = readPanelContents(bdValores_.table());
    // No marked records, an empty table included, ends the showing here, before any state is
    // reset.
    if (contents.items.empty()) {
        ui_.ShowMsg(QStringLiteral(
            "Não existem itens selecionados. Clique sobre o dispositivo que deseja exibir no "
            "painel e selecione \"Exibir no painel\" ."));
        return std::nullopt;
    }
    FormSenhaAberto = false;
    // A showing starts afresh: the last showing's message and wait are over.
    ui_.stopTimer(PainelTimer::TimerConfRet);
    ui_.setStatusLine(kPanelLegend);
    return contents;
}

ClickOutcome CustomPanel::ListBox1ItemClick(const QString& key) {
    QString senha;
    {
        auto lock = table_.lock();
        // PointDialog::open clears this flag and leave sets it again; in between, every click only
        // gets "Aguarde...".
        if (!table_.TimerAtualizaGrid_Enabled) {
            ui_.setStatusLine(QStringLiteral("Aguarde..."));
            return ClickOutcome::Aguarde;
        }
        const int r = findRow(table_, key);
        if (r < 0 || table_.cell(col::Evento, r) == QLatin1String("Desconectado")) {
            ui_.setStatusLine(kModuloNaoConectado);
            ui_.beep();
            return ClickOutcome::NotConnected;
        }
        const QString tipo = table_.cell(col::Tipo, r);
        if (tipo == QLatin1String("ENTRADA DIG") || tipo == QLatin1String("ENTRADA ANC") ||
            tipo == QLatin1String("ENTRADA ANV")) {
            lock.unlock(); // a modal message must not hold up the network thread
            ui_.ShowMsg(
                QStringLiteral("Esta é uma entrada portanto não recebe comandos do software."));
            return ClickOutcome::Input;
        }
        // Row and key are stored before the pending check, so TimerConfRetTimer watches this row
        // and the password dialog can verify its key.
        Linha_comandada = r;
        chaveComandada = key;
        // Read and commanded states differ while the module has not confirmed the last command;
        // the timer polls until they match.
        if (table_.cell(col::StLido, r) != table_.cell(col::StCom, r)) {
            ui_.setStatusLine(QStringLiteral("Aguarde retorno do último comando..."));
            ui_.startTimer(PainelTimer::TimerConfRet);
            return ClickOutcome::Pending;
        }
        // Only the password leaves the lock; the gate re-reads the row by itself.
        senha = table_.cell(col::Senha, r);
    }
    ui_.setStatusLine(kPanelLegend);
    ui_.stopTimer(PainelTimer::TimerConfRet);
    if (!senha.isEmpty()) {
        ui_.showCommandPasswordDialog();
        return ClickOutcome::Password;
    }
    // Sent and AlreadyThere both end as Switched.
    switch (carryOutCommand(Linha_comandada).result) {
    case CommandOutcome::Result::Pending:
        return ClickOutcome::Pending;
    case CommandOutcome::Result::Refused:
        return ClickOutcome::Refused;
    default:
        return ClickOutcome::Switched;
    }
}

CommandOutcome CustomPanel::request(int row, std::optional<QString> password) {
    CommandRequest r;
    r.source = CommandSource::Painel;
    r.who = workstationLogin();
    r.row = row;
    r.password = std::move(password);
    return commands_.execute(r);
}

CommandOutcome CustomPanel::carryOutCommand(int row, std::optional<QString> password) {
    const CommandOutcome outcome = request(row, std::move(password));
    if (outcome.result == CommandOutcome::Result::Pending) {
        ui_.setStatusLine(QStringLiteral("Aguarde retorno do último comando..."));
        ui_.startTimer(PainelTimer::TimerConfRet);
        return outcome;
    }
    if (outcome.result == CommandOutcome::Result::Refused) {
        ui_.ShowMsg(QStringLiteral("Comando recusado: %1.").arg(outcome.reason));
        return outcome;
    }
    // After an accepted command the list stays disabled until Timer1 fires.
    ui_.setListEnabled(false);
    ui_.startTimer(PainelTimer::Timer1);
    // Thrown after the UI changes, so the toggle and the disabled list stand when the event write
    // fails.
    if (!outcome.eventError.isEmpty())
        throw DatabaseError(outcome.eventError);
    return outcome;
}

void CustomPanel::refuseCommand(int row, const QString& typed) {
    // The outcome is ignored; the message follows whatever the gate decided.
    request(row, typed); // refused by the same check, and so recorded
    ui_.ShowMsg(QStringLiteral("Senha incorreta!"));
}

void CustomPanel::TimerConfRetTimer() {
    {
        auto lock = table_.lock();
        // While the states differ, or while no row has been clicked, the timer keeps running and
        // fires again.
        if (Linha_comandada < 0 ||
            table_.cell(col::StLido, Linha_comandada) != table_.cell(col::StCom, Linha_comandada))
            return;
    }
    ui_.stopTimer(PainelTimer::TimerConfRet);
    ui_.setStatusLine(kPanelLegend);
}

void CustomPanel::Timer1Timer() {
    ui_.setListEnabled(true);
    ui_.stopTimer(PainelTimer::Timer1);
}

void CustomPanel::FormClose(bool abrirAoIniciar) {
    // Stores the log's current event number with the checkbox, through the point records' table.
    ConfigRecord(bdValores_.table())
        .setUltimo_indiceAndAbrir_painel(log_.Num_evento(), abrirAoIniciar);
}

} // namespace telvara
