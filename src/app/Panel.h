#pragma once

#include "alarms/AlarmCenter.h"
#include "app/ConnectionSupervision.h"
#include "app/GridRefresh.h"
#include "app/HealthStep.h"
#include "app/PanelUi.h"
#include "app/TimerFaults.h"
#include "audit/AuditTrail.h"
#include "core/Clock.h"
#include "core/ConfigRecord.h"
#include "core/LocaleFormats.h"
#include "core/TableConnection.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryWriter.h"
#include "link/ModuleServer.h"
#include "modbus/ModbusService.h"
#include "mqtt/MqttLink.h"
#include "mqtt/MqttStatusLine.h"
#include "operator/CommandGate.h"
#include "operator/CustomPanel.h"
#include "operator/PointDialog.h"
#include "records/EventLog.h"
#include "records/LogLifecycle.h"
#include "records/RecoveryReplay.h"
#include "records/TotalizerLog.h"
#include "superv/SupervLink.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace telvara {

// Everything the main window TZUW_Mobile owns, and the rules of its handlers, without a widget:
// the window forwards its events and timers here and shows what it is told.
class Panel {
public:
    // The data folders are those of DataRoot (TELVARA_ROOT).
    Panel(PanelUi& ui, const Clock& clock, LocaleFormats formats, int sendTimeoutMs = 3000);
    ~Panel();

    // Start-up once the window is shown. Throws (DatabaseError and the like) at the failing step;
    // the steps after it, the server start and the start event among them, are then not done,
    // LabelStatus says why, and the grid timer leaves the server stopped.
    void FormShow();
    // Shut-down: stops the server, writes the queued events and totals, saves the two log
    // counters, then writes the event report file. A failing step does not stop the next ones.
    ShutDownResult FormClose();

    // F6: stops the server, resets the table; the grid timer's next tick starts the server.
    void manualReset();
    struct PortFields {
        QString porta, ipSuperv;
    };
    // F7 when the fields are about to show: what the configuration record holds.
    PortFields portFields();
    // Banner double click: shows the software password when the last selected cell is row 0,
    // column 1.
    void showSoftwarePassword();
    // OK of the port fields: resets the table, moves the server to the typed port and stores port
    // and supervisory host, hiding the fields before the server starts. Throws for a port that is
    // not a number from 1 to 65535, after the reset (the grid timer then starts the server again
    // on the old port) and before saving; throws when the new port cannot be listened on, after
    // saving.
    void ButtonPortaClick(const QString& porta, const QString& ipSuperv);
    // A grid cell was selected: true when the row is in use and the dialog opens.
    bool StringGrid1SelectCell(int column, int row);

    // The timers never throw and never wait for the operator: a failure of their work is shown
    // by a notice and on "Status:" while it lasts, and the work is tried again at the next tick.
    std::optional<GridSnapshot> TimerAtualizaGridTimer();
    void Timer_Carrega_BancoTimer();
    void TimerOutTimer();
    void TimerNinguemConectouTimer();
    void TimerRegLogTimer();
    void TimerRegTotTimer();
    SupervTick TimerSupervTimer();
    // The alarm list's step: takes the analog values and module states, stores what changed and
    // plays the sound again when it is due.
    void TimerAlarmesTimer();
    struct MqttTick {
        MqttStatus status;
        QString statusLine; // for "Status:": why the link is down, while it is; else empty
    };
    // The broker link's step (every 20 ms): hands the changed points to the client and, every
    // two seconds, takes up settings changed in the database. Returns the link's state.
    MqttTick TimerMqttTimer();
    static constexpr int kMqttIntervalMs = 20;
    // The Modbus server's step: a new image of the table for the server when it changed, the coil
    // writes that wait, and, every two seconds, the settings changed in the database. Returns why
    // the server is not listening though it is on; empty otherwise.
    QString TimerModbusTimer();
    static constexpr int kModbusIntervalMs = 50;
    ModbusService& modbus() { return modbus_; }
    // Stores the Modbus settings and applies them at once.
    void saveModbusSettings(const ModbusSettings& settings);
    // The audit trail's step: writes what waits and drops the rows past their keeping time.
    void TimerAuditoriaTimer();
    // The broker link, for its settings dialog.
    MqttLink& mqtt() { return mqtt_; }
    // Stores the broker settings and applies them at once.
    void saveMqttSettings(const MqttSettings& settings);

    // What each window works on, and no more.
    // The point configuration dialog's rules; the grid does not refresh while it is open.
    PointDialog& pointDialog() { return pointDialog_; }
    CustomPanelParts customPanelParts();
    EventLog& eventLog() { return eventLog_; }
    TotalizerLog& totalizerLog() { return totalizerLog_; }
    AlarmCenter& alarms() { return alarms_; }
    // Every command of every source goes through it.
    CommandGate& commands() { return commands_; }
    AuditTrail& audit() { return audit_; }
    // A change of a setting made at this workstation, for the audit trail.
    void auditSetting(const QString& origem, const QString& acao, const QString& detalhe,
                      const QString& ponto = {});
    // Module health: the counters the link keeps (read under the point-table lock), the daily
    // summary, and their once-a-second step.
    ModuleHealth& health() { return health_; }
    DailyHealthStore& healthStore() { return healthStore_; }
    const LocaleFormats& formats() const { return formats_; }
    const Clock& clock() const { return clock_; }
    void healthTimer();
    // Read from the configuration record at start-up.
    const QString& softwarePassword() const { return SenhaSoftware; }
    bool opensCustomPanelAtStart() const { return Abrir_painel; }
    struct Cell {
        int row = -1, column = -1;
    };
    // The last grid cell selected.
    Cell selectedCell() const { return {Linha_sel, Coluna_sel}; }

    // The database file the history is read from (trend window), once started.
    QString historyDatabase() const { return historyWriter_ ? historyFile_ : QString(); }

    // For the tools and tests that watch the panel from outside; no window uses them.
    PointTable& table() { return table_; }
    ModuleServer& server() { return server_; }
    ConfigRecord& config();

private:
    // Runs one tick's work; `work` returns whether it did anything, which counts as success.
    void timerWork(PanelTimer timer, const std::function<bool()>& work);
    void startUp();
    // Opens every service on the file, loads the logs and the settings, and writes what the last
    // shut-down left; the server moves to the stored port. Throws DatabaseError (busy() when
    // another program holds the file).
    void openDatabase(const QString& file, int busyMs);
    // A start that found the file held opens it now if it can; true once it is open.
    bool openWaitingDatabase();
    ShutDownResult keepQueuesForNextStart();
    // Starts the module server; a port that cannot be listened on is told in Portuguese.
    void startServer();
    // Before a write: when the database file was deleted, moved away or replaced, opens the path
    // again (creating the file with the configuration held now, or taking the new one as it is),
    // reloads the logs from it and says so once.
    void followDatabaseFile();
    // Writes a step of what the last shut-down left in the recovery file; true once nothing of it
    // waits. Throws when the file does not take it.
    bool writeRecovered();
    void sayRecovery();
    void openAlarms(const QString& file);
    void announceAlarm(const QString& text);
    void openAudit(const QString& file);
    void loadRemoteConsent();

    QString SenhaSoftware;
    int Contador_refresh = 0;
    HeardRows heardRows_;
    int Linha_sel = -1;
    int Coluna_sel = -1;
    int Total_disp_anterior = 0;
    bool Abrir_painel = false;

    PanelUi& ui_;
    const Clock& clock_;
    LocaleFormats formats_;
    PointTable table_;
    ModuleServer server_;
    TableConnection bdValores_;
    std::unique_ptr<ConfigRecord> config_;
    EventLog eventLog_;
    TotalizerLog totalizerLog_;
    AuditTrail audit_;
    CommandGate commands_;
    AlarmCenter alarms_;
    SupervLink superv_;
    MqttLink mqtt_;
    MqttStatusLine mqttLine_;
    int mqttTicks_ = 0;
    int unacknowledgedLimits_ = 0; // at the alarm timer's last step
    PointDialog pointDialog_;
    TimerFaults faults_;
    RecoveryReplay recovery_;
    bool faultStatusShown_ = false;
    // History of the points: the link records into it under the table lock, a thread writes it.
    HistoryRecorder historyRecorder_;
    std::unique_ptr<HistoryWriter> historyWriter_;
    QString historyFile_;
    // A failed start-up leaves the server stopped: only the resets' stops are undone by the grid
    // timer.
    bool startupFailed_ = false;
    // The start found the file held by another program: the logs' timers open it when they can.
    bool databaseWaiting_ = false;
    ModuleHealth health_;
    DailyHealthStore healthStore_;
    HealthStep healthStep_;
    // Last: its thread ends before anything it reads goes.
    ModbusService modbus_;
    int modbusTicks_ = 0;
    QString modbusProblem_; // shown once as a notice while it lasts
};

} // namespace telvara
