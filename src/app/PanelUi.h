#pragma once

#include "link/UiPort.h"

#include <QString>

namespace telvara {

// The main window's timers, by the names their handlers carry.
enum class PanelTimer {
    TimerRegLog,
    TimerRegTot,
    TimerAtualizaGrid,
    Timer_Carrega_Banco,
    TimerOut,
    TimerNinguemConectou,
    TimerSuperv,
    TimerAlarmes,
    TimerAuditoria,
};

// What the main window's handlers ask of the window beyond UiPort. Called on the user-interface
// thread only, so the answers are immediate.
class PanelUi : public UiPort {
public:
    // A modal information message box with one OK button.
    virtual void ShowMsg(const QString& text) = 0;
    // The same box for a text that holds a password: shown to the operator only, never written
    // to standard error or a log.
    virtual void showSecretMsg(const QString& text) = 0;
    // A failure of a timer's work: said without waiting for the operator, since a timer must not
    // stop while it lasts. The notice stays until closeNotice with the same text.
    virtual void showNotice(const QString& text) = 0;
    virtual void closeNotice(const QString& text) = 0;
    // What fails and what waits, on "Status:" of the window; empty once nothing fails.
    virtual void showFaultStatus(const QString& text) = 0;
    virtual void setTimerInterval(PanelTimer timer, int ms) = 0;
    virtual void stopTimer(PanelTimer timer) = 0;
    virtual void setPanelIconEnabled(bool enabled) = 0;
    // A reset emptied the table: the grid rows it showed are emptied too.
    virtual void clearGrid() = 0;
    // Sets the alarm pop-up's text and places it; shows it when it was hidden and then returns
    // true (the caller sounds it).
    virtual bool showAlarm(const QString& text) = 0;
    virtual bool alarmVisible() const = 0;
    virtual void bringAlarmToFront() = 0;
    virtual void closeAlarm() = 0;
    virtual bool pointDialogActive() const = 0;
    virtual void closePointDialog() = 0;
    // The port change has taken the typed port and host.
    virtual void hidePortFields() = 0;
};

} // namespace telvara
