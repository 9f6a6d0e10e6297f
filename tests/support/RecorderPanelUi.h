/*
 * Implements PanelUi for tests. The calls that UiPort also declares are forwarded to the embedded
 * RecorderUi, which locks each one. The dialog, timer and grid calls only set plain members, with
 * no lock. showAlarm, alarmVisible and closeAlarm share alarmShown, so a test can play through the
 * alarm window's state.
 */
#pragma once

#include "app/PanelUi.h"
#include "support/RecorderUi.h"

#include <map>
#include <utility>

namespace telvara::test {

// Records what the main window's handlers asked of the window.
class RecorderPanelUi : public PanelUi {
public:
    RecorderUi port; // the calls that may come from the network thread

    void setCaption(const QString& c) override { port.setCaption(c); }
    void setLabelTotalConec(const QString& t) override { port.setLabelTotalConec(t); }
    void setLabelStatus(const QString& t) override { port.setLabelStatus(t); }
    void stopNoConnectionTimer() override { port.stopNoConnectionTimer(); }
    bool showAlarm(const QString& text) override {
        port.showAlarm(text);
        // exchange returns the old flag: the first showAlarm returns true, later ones return false
        // until closeAlarm clears it. The text reaches port.alarms either way.
        return !std::exchange(alarmShown, true);
    }
    void TocarSom() override { port.TocarSom(); }
    void moduleRegistered() override { port.moduleRegistered(); }

    void ShowMsg(const QString& text) override { messages << text; }
    void showSecretMsg(const QString& text) override { messages << text; }
    void showNotice(const QString& text) override { notices << text; }
    // removeOne drops only the first equal text, so two notices with the same text need two
    // closes.
    void closeNotice(const QString& text) override { notices.removeOne(text); }
    void showFaultStatus(const QString& text) override { faultStatus = text; }
    // Only the latest interval per timer is kept.
    void setTimerInterval(PanelTimer t, int ms) override { intervals[t] = ms; }
    void stopTimer(PanelTimer t) override { stopped[t] = true; }
    void setPanelIconEnabled(bool e) override { panelIconEnabled = e; }
    void clearGrid() override { ++gridClears; }
    bool alarmVisible() const override { return alarmShown; }
    void bringAlarmToFront() override { ++alarmRaised; }
    void closeAlarm() override { alarmShown = false; }
    bool pointDialogActive() const override { return pointDialogOpen; }
    void closePointDialog() override { pointDialogOpen = false; }
    void hidePortFields() override { ++portFieldsHidden; }

    QStringList messages;
    QStringList notices; // open now, in the order shown
    QString faultStatus;
    std::map<PanelTimer, int> intervals;
    std::map<PanelTimer, bool> stopped;
    bool panelIconEnabled = false;
    int gridClears = 0;
    bool alarmShown = false;
    int alarmRaised = 0;
    bool pointDialogOpen = false;
    int portFieldsHidden = 0;
};

} // namespace telvara::test
