// The main window.
#pragma once

#include "app/Panel.h"
#include "app/PanelUi.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QSoundEffect;
class QTableWidget;
class QTimer;
class QToolButton;

namespace telvara {

class TDigitarSenha;
class TForm_Senha_Apaga;
class TForm_hELP;
class TForm_Registros;
class TFormControl;
class TFormPainel;
class TSenhaComandar;
class TFormAlarme;
class TFormTotal;
class TFormAlarmes;
class AlarmBell;
class TFormMqtt;
class TMqttPicture;
class TSenhaMqtt;
class TFormModbus;
class TFormTendencias;
class HealthWindow;
class PanelHealthView;
class CheckoutDialog;
class FormAuditoria;

// The other nine windows, created after the main window in this order and kept for the run.
struct PanelWindows {
    TDigitarSenha* DigitarSenha = nullptr;
    TForm_Senha_Apaga* Form_Senha_Apaga = nullptr;
    TForm_hELP* Form_hELP = nullptr;
    TForm_Registros* Form_Registros = nullptr;
    TFormControl* FormControl = nullptr;
    TFormPainel* FormPainel = nullptr;
    TSenhaComandar* SenhaComandar = nullptr;
    TFormAlarme* FormAlarme = nullptr;
    TFormTotal* FormTotal = nullptr;
    TFormAlarmes* FormAlarmes = nullptr;
    HealthWindow* Saude = nullptr;      // module health, F12
    FormAuditoria* Auditoria = nullptr; // the audit trail, F10
};

// The main window ZUW_Mobile: banner, grid of the point table, hidden status fields and the
// timers. Its handlers forward to Panel; calls from the network thread are posted here.
class TZUW_Mobile : public QWidget, public PanelUi {
    Q_OBJECT
public:
    explicit TZUW_Mobile(const Clock& clock = SystemClock::instance(),
                         LocaleFormats formats = LocaleFormats::fromSystem(),
                         QWidget* parent = nullptr);
    ~TZUW_Mobile() override;

    // Creates the nine other windows in their order (while the splash shows).
    void createWindows();
    const PanelWindows& windows() const { return windows_; }
    Panel& panel() { return panel_; }

    // Every modal message box goes through here; a test replaces it to capture the texts.
    static std::function<void(QWidget* parent, const QString& text)>& messageHook();
    // The hook's own: a modal information box titled with the main window's caption.
    static void informationBox(QWidget* parent, const QString& text);
    // A message of another window: said on standard error too, then in a box over `parent`
    // (null: the middle of the screen).
    static void announce(QWidget* parent, const QString& text);

    // Ends the program as the close button does, whatever modal window is open: a signal from a
    // service manager or a logout has nobody to answer a message box.
    void closeOnSignal();
    // The main window has closed: the counters were saved and the export written.
    bool closed() const { return closing_; }

    void Rectangle1DblClick();
    void Image1Click();
    void Image2Click();
    void StringGrid1SelectCell(int column, int row);
    void StringGrid1Tap();
    void ButtonPortaClick();

    // The timer handlers, public so that tests call them instead of waiting.
    void TimerRegLogTimer();
    void TimerRegTotTimer();
    void TimerAtualizaGridTimer();
    void Timer_Carrega_BancoTimer();
    void TimerOutTimer();
    void TimerNinguemConectouTimer();
    void TimerSupervTimer();
    void TimerAlarmesTimer();
    void TimerAuditoriaTimer();
    QTimer* timer(PanelTimer which) const;
    // The broker link's step: changed points to the client, its state to the banner's picture.
    void TimerMqttTimer();
    // The picture clicked: the software password, then the broker settings.
    void ImageMqttClick();
    TFormMqtt* formMqtt() const { return formMqtt_; }
    TSenhaMqtt* senhaMqtt() const { return senhaMqtt_; }
    // The banner's "Modbus" button: the software password, then the Modbus settings.
    void BotaoModbusClick();
    TFormModbus* formModbus() const { return formModbus_; }

    // UiPort (any thread; posted to this window).
    void setCaption(const QString& caption) override;
    void setLabelTotalConec(const QString& text) override;
    void setLabelStatus(const QString& text) override;
    void stopNoConnectionTimer() override;
    bool showAlarm(const QString& text) override;
    void TocarSom() override;
    void moduleRegistered() override;
    void showModuleNotice(const QString& text) override;

    // PanelUi (user-interface thread).
    void ShowMsg(const QString& text) override;
    void showSecretMsg(const QString& text) override;
    void showNotice(const QString& text) override;
    void closeNotice(const QString& text) override;
    void showFaultStatus(const QString& text) override;
    void setTimerInterval(PanelTimer timer, int ms) override;
    void stopTimer(PanelTimer timer) override;
    void setPanelIconEnabled(bool enabled) override;
    void clearGrid() override;
    bool alarmVisible() const override;
    void bringAlarmToFront() override;
    void closeAlarm() override;
    bool pointDialogActive() const override;
    void closePointDialog() override;
    void hidePortFields() override;

    QTableWidget* StringGrid1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* LabelStatus = nullptr;
    QLabel* LabelTotalConec = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    AlarmBell* ImageAlarmes = nullptr;       // the alarm list, F8
    AlarmBell* ImageAlarmesPainel = nullptr; // the same on the custom panel
    QLabel* ImageSaude = nullptr;            // opens the module health window
    QLabel* ImageAuditoria = nullptr;        // opens the audit trail
    QLabel* LabelPorta = nullptr;
    QLabel* Label_IP_Superv = nullptr;
    QLineEdit* EditPorta = nullptr;
    QLineEdit* EditIPSuperv = nullptr;
    QPushButton* ButtonPorta = nullptr;
    QFrame* Rectangle1 = nullptr;
    TMqttPicture* ImageMqtt = nullptr;
    QLabel* ImageTendencias = nullptr; // opens the trend window, as F11 does
    // The trend window, made at its first opening; null before.
    TFormTendencias* FormTendencias() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Keyboard commands (F1-F7, F9, F11, Tab) on key release; false for any other key.
    bool FormKeyUp(int key);
    void bringForward(QWidget* window);
    // F8 and the bells, on the banner and on the custom panel.
    void openAlarmList();
    void openTrends();
    void FormShow();
    void FormClose();
    void buildLayout();
    void buildTimers();
    // Runs one handler step; an error is shown as the default error handler would, once while it
    // repeats, so a failing timer cannot stack message boxes.
    void guarded(const std::function<void()>& step);
    void post(std::function<void()> fn);
    void paintRow(int row, const QStringList& cells);

    Panel panel_;
    PanelWindows windows_;
    std::map<PanelTimer, QTimer*> timers_;
    QSoundEffect* sound_ = nullptr;
    int paintedRows_ = 0;
    bool shown_ = false;
    bool closing_ = false;
    bool endingBySignal_ = false;
    QString lastError_;
    std::map<QString, QPointer<QMessageBox>> notices_; // open failure notices, by text
    QTimer* timerMqtt_ = nullptr;
    TFormMqtt* formMqtt_ = nullptr;
    TSenhaMqtt* senhaMqtt_ = nullptr;
    QToolButton* BotaoModbus = nullptr;
    TFormModbus* formModbus_ = nullptr;
    // "Status:" is made of what the panel and the link put there and, while the broker link is
    // down, why: each part is kept, so that one writer clearing its own never wipes another's.
    void showStatusLine();
    QString statusText_;         // the panel's last words (setLabelStatus, showFaultStatus)
    bool statusVisible_ = false; // whether the panel shows them (a fault)
    QString mqttStatus_;         // why the broker link is down; empty while it is not
    QPointer<TFormTendencias> tendencias_;
    std::unique_ptr<PanelHealthView> healthView_;
    QTimer* healthTimer_ = nullptr;
    QPointer<CheckoutDialog> checkout_; // commissioning checkout, from the health window
};

} // namespace telvara
