#pragma once

#include "operator/CommandGate.h"
#include "operator/PanelItems.h"

#include <QString>

#include <optional>

namespace telvara {

class EventLog;
class PointTable;
class TableConnection;

inline const QString kPanelLegend = QStringLiteral("Azul: ENTRADA    Verde: SAÍDA");
inline const QString kModuloNaoConectado = QStringLiteral("Módulo não conectado !");

enum class PainelTimer { Timer1, TimerConfRet };

// What the custom control panel's rules ask of its window.
class CustomPanelUi {
public:
    virtual ~CustomPanelUi() = default;
    virtual void setStatusLine(const QString& text) = 0; // Label1
    virtual void beep() = 0;
    // A modal information message box with one OK button.
    virtual void ShowMsg(const QString& text) = 0;
    virtual void setListEnabled(bool enabled) = 0;
    virtual void startTimer(PainelTimer timer) = 0;
    virtual void stopTimer(PainelTimer timer) = 0;
    virtual void showCommandPasswordDialog() = 0;
};

// What the custom control panel works on: the point table, the event log its commands write to,
// the point records and the software password that guards "Abrir ao iniciar".
struct CustomPanelParts {
    PointTable& table;
    CommandGate& commands;
    EventLog& log;
    TableConnection& bdValores;
    const QString& softwarePassword;
};

// How a click on an item ended.
enum class ClickOutcome {
    Aguarde,      // no status frame yet: commands are not accepted
    NotConnected, // no row holds the item's key, or its module is disconnected
    Input,        // inputs take no commands
    Pending,      // the last command is not confirmed yet
    Password,     // the command password dialog carries on
    Switched,     // output toggled and the command event written
    Refused,      // the command path refused it (a pulse without a time), after the message
};

// The rules of the custom control panel TFormPainel, without a widget.
class CustomPanel {
public:
    CustomPanel(CustomPanelUi& ui, PointTable& table, CommandGate& commands, EventLog& log,
                TableConnection& bdValores);

    // Show: the items and "Abrir ao iniciar" from the database; nullopt when no point is marked
    // for the panel, after the message (the panel then closes without storing anything).
    std::optional<PanelContents> FormShow();

    ClickOutcome ListBox1ItemClick(const QString& key);
    void TimerConfRetTimer();
    void Timer1Timer();

    // Toggles the output of `row`, locks the list for a second and writes the command event,
    // through the command path with the password typed, when one was. Throws when the event
    // cannot be written (the toggle stands).
    CommandOutcome carryOutCommand(int row, std::optional<QString> password = std::nullopt);
    // A wrong command password, for the audit trail.
    void refuseCommand(int row, const QString& typed);

    // The panel may close unless the software password dialog is open.
    bool FormCloseQuery() const { return !FormSenhaAberto; }
    // Stores Ultimo_indice_registrado := Num_evento and Abrir_painel := "Abrir ao iniciar".
    void FormClose(bool abrirAoIniciar);

    CustomPanelUi& ui() { return ui_; }
    PointTable& table() { return table_; }

    bool FormSenhaAberto = false;
    int Linha_comandada = -1;
    // Ns + NumeroIO of the row in Linha_comandada when it was clicked.
    QString chaveComandada;

private:
    // The command path's request of this panel, carried out.
    CommandOutcome request(int row, std::optional<QString> password);

    CustomPanelUi& ui_;
    PointTable& table_;
    CommandGate& commands_;
    EventLog& log_;
    TableConnection& bdValores_;
};

} // namespace telvara
