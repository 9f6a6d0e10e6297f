/*
 * Main window of the panel: a banner of clickable pictures and hidden port fields above a
 * fixed-size points grid and a hidden serial-number list. It owns the program's timers; each
 * forwards to the Panel object, and their results become grid text, bell counts, indicator colours
 * and the status line. Setters such as setCaption queue their work through post(). createWindows
 * builds and wires the other windows after construction. An application-wide event filter routes
 * function keys and picture clicks. The destructor deletes the other windows, since most of them
 * have no parent.
 */
#include "ui/ZUW_Mobile.h"

#include "alarms/AlarmRows.h"
#include "alarms/ui/AlarmBell.h"
#include "alarms/ui/FormAlarmes.h"
#include "audit/ui/FormAuditoria.h"
#include "core/AssetPath.h"
#include "core/DataRoot.h"
#include "core/Login.h"
#include "core/StandardError.h"
#include "health/HealthView.h"
#include "health/ui/CheckoutDialog.h"
#include "health/ui/HealthWindow.h"
#include "history/ui/FormTendencias.h"
#include "modbus/ui/FormModbus.h"
#include "mqtt/ui/FormMqtt.h"
#include "mqtt/ui/MqttPicture.h"
#include "operator/ui/DigitarSenha.h"
#include "operator/ui/FormAlarme.h"
#include "operator/ui/FormControl.h"
#include "operator/ui/FormPainel.h"
#include "operator/ui/Form_hELP.h"
#include "operator/ui/SenhaComandar.h"
#include "records/ui/FormTotal.h"
#include "records/ui/Form_Registros.h"
#include "records/ui/Form_Senha_Apaga.h"
#include "ui/widgets/SoftwarePasswordDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSoundEffect>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace telvara {

namespace {

// Same colour as the #4169E1 in the style sheets, used here for the window and banner backgrounds.
const QColor kRoyalBlue(0x41, 0x69, 0xE1);

// The main grid, which tells a move of the current cell by a key apart from one made by the
// program or by the focus arriving.
class PointGrid : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    // Called only when a key press has moved the current cell; clicks arrive through cellClicked
    // instead.
    std::function<void(int row, int column)> keySelected;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The current cell is compared before and after the base handler, so a key that leaves the
        // cell in place, or that the grid ignores, calls nothing.
        const QModelIndex before = currentIndex();
        QTableWidget::keyPressEvent(event);
        const QModelIndex now = currentIndex();
        if (now.isValid() && now != before && keySelected)
            keySelected(now.row(), now.column());
    }
};

struct GridColumn {
    const char* component;
    const char* header;
    int width; // 0: the grid's default
    bool readOnly;
    bool visible;
};

// Indexed by grid column, so the entries must stay in column order and number kColumns. Read-only
// entries get ReadOnlyColumn, and entries with visible false are hidden.
const GridColumn kGridColumns[kColumns] = {
    {"ColNumero", "Número", 60, true, true},      {"ColunaIP", "IP", 0, true, true},
    {"ColunaPorta", "Porta", 40, true, true},     {"ColunaModelo", "Modelo", 80, true, true},
    {"ColunaIO", "I/O", 30, true, true},          {"ColunaStLido", "StLido", 50, true, true},
    {"ColunaStCom", "StCom", 50, true, true},     {"ColunaTipo", "Tipo", 105, true, true},
    {"ColunaValor", "Valor", 50, false, true},    {"ColunaNome", "Nome", 125, false, true},
    {"ColunaSenha", "Senha", 75, false, true},    {"ColunaExibir", "EP", 25, false, true},
    {"ColunaEvento", "Evento", 120, false, true}, {"ColunaIniVar", "Param1", 55, false, true},
    {"ColunaFinVar", "Param2", 55, false, true},  {"ColunaIniEsc", "Param3", 55, false, true},
    {"ColunaFinEsc", "Param4", 70, false, true},  {"ColunaSPMin", "ALMin", 55, false, true},
    {"ColunaSPMax", "ALMax", 55, false, true},    {"ColunaValExibidos", "Valor", 75, false, true},
    {"ColunaUnid", "Unid", 45, false, true},      {"ColunaRx1", "Rx1", 30, false, false},
    {"ColunaRx2", "Rx2", 30, false, false},
};

// The grid always has this many rows; snapshot rows beyond it are not painted.
constexpr int kGridRows = 501;

// Columns that the modules and the registration fill: no cell of them is ever edited, whether or
// not the grid has shown a row there yet.
class ReadOnlyColumn : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        // Returning no editor means a double click or key press on these cells starts no edit.
        return nullptr;
    }
};

// A panel started by a service manager leaves its messages in the journal too.
void toStandardError(const QString& text, MessageLevel level = MessageLevel::Error) {
    writeMessage(level, text);
}

QLabel* picture(const QString& file, int w, int h, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFixedSize(w, h);
    l->setAlignment(Qt::AlignCenter);
    // A missing picture leaves an empty label, which is still clickable through the event filter.
    QPixmap p(AssetPath::find(file));
    if (!p.isNull())
        l->setPixmap(p.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

// The main window, whose caption titles every message box.
QPointer<QWidget> theMainWindow;

} // namespace

// A box over a window that is not on the screen would open wherever that window is parked; without
// an owner it opens in the middle of the screen.
void TZUW_Mobile::informationBox(QWidget* parent, const QString& text) {
    // The box is parented only to a window that is visible; otherwise it gets no parent.
    const bool overAWindow = parent != nullptr && parent->window()->isVisible();
    QMessageBox box(QMessageBox::Information,
                    theMainWindow ? theMainWindow->windowTitle() : QString(kBareCaption), text,
                    QMessageBox::Ok, overAWindow ? parent : nullptr);
    box.exec();
}

std::function<void(QWidget*, const QString&)>& TZUW_Mobile::messageHook() {
    // A function-local static created on first use. Assigning to the returned reference redirects
    // every message sent through announce, ShowMsg and the callbacks given to the windows.
    static std::function<void(QWidget*, const QString&)> hook = &TZUW_Mobile::informationBox;
    return hook;
}

void TZUW_Mobile::announce(QWidget* parent, const QString& text) {
    // The message is logged before the hook runs, because the default hook blocks in exec() until
    // the box is dismissed.
    toStandardError(text);
    messageHook()(parent, text);
}

TZUW_Mobile::TZUW_Mobile(const Clock& clock, LocaleFormats formats, QWidget* parent)
    : QWidget(parent)
    , panel_(*this, clock, std::move(formats)) {
    setObjectName(QStringLiteral("ZUW_Mobile"));
    setWindowTitle(kBareCaption);
    // Recorded so that boxes opened for any window take this window's caption.
    theMainWindow = this;
    setAttribute(Qt::WA_QuitOnClose);
    buildLayout();
    buildTimers();
    sound_ = new QSoundEffect(this);
    if (const QString wav = AssetPath::find(QStringLiteral("notify.wav")); !wav.isEmpty())
        sound_->setSource(QUrl::fromLocalFile(wav));
    // FormCreate: the banner shrinks from its design height to 58.
    Rectangle1->setFixedHeight(58);
    resize(944, 540);
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    // As an application-wide filter, it sees key releases and picture clicks whatever widget
    // receives them. The destructor removes it first.
    qApp->installEventFilter(this);
}

// The other windows go with the main window: their timers work on the panel's tables.
TZUW_Mobile::~TZUW_Mobile() {
    // Removed before anything is deleted, so no event reaches the filter while windows go away.
    qApp->removeEventFilter(this);
    // These two are not in the list below, so they are deleted here.
    delete formMqtt_;
    delete formModbus_;
    const QPointer<QWidget> windows[] = {
        windows_.FormAlarmes,    windows_.FormTotal,  windows_.FormAlarme,
        windows_.SenhaComandar,  windows_.FormPainel, windows_.FormControl,
        windows_.Form_Registros, windows_.Form_hELP,  windows_.Form_Senha_Apaga,
        windows_.DigitarSenha,   windows_.Saude,      windows_.Auditoria};
    for (const QPointer<QWidget>& window : windows)
        delete window.data(); // null once a window deleted with another
    delete tendencias_.data();
}

void TZUW_Mobile::buildLayout() {
    QPalette pal = palette();
    // The banner gets the same palette, so both share the background.
    pal.setColor(QPalette::Window, kRoyalBlue);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    Rectangle1 = new QFrame(this);
    Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
    Rectangle1->setAutoFillBackground(true);
    Rectangle1->setPalette(pal);
    // Design height only; the constructor later fixes it at 58.
    Rectangle1->setFixedHeight(185);
    auto* banner = new QHBoxLayout(Rectangle1);
    banner->setContentsMargins(0, 0, 10, 0);
    banner->setSpacing(8);

    // Indicator for the supervisory link. TimerSupervTimer switches it between white and the
    // banner colour, so in the banner colour it does not show.
    Label4 = new QLabel(QStringLiteral("●"), Rectangle1);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setFixedSize(15, 15);
    Label4->setStyleSheet(QStringLiteral("color: #4169E1;"));
    banner->addWidget(Label4, 0, Qt::AlignTop | Qt::AlignLeft);

    Image2 = picture(QStringLiteral("monitor.png"), 33, 33, Rectangle1);
    Image2->setObjectName(QStringLiteral("Image2"));
    // Disabled until setPanelIconEnabled(true); the filter also checks isEnabled before handling a
    // click on it.
    Image2->setEnabled(false);
    Image2->setAccessibleName(QStringLiteral("Painel personalizado"));
    banner->addWidget(Image2);
    ImageMqtt = new TMqttPicture(Rectangle1);
    banner->addWidget(ImageMqtt);

    ImageAlarmes = new AlarmBell(Rectangle1);
    banner->addWidget(ImageAlarmes);
    connect(ImageAlarmes, &AlarmBell::clicked, this, &TZUW_Mobile::openAlarmList);
    ImageTendencias = picture(QStringLiteral("tendencias.png"), 33, 33, Rectangle1);
    ImageTendencias->setObjectName(QStringLiteral("ImageTendencias"));
    ImageTendencias->setToolTip(QStringLiteral("Tendências (F11)"));
    ImageTendencias->setAccessibleName(QStringLiteral("Tendências"));
    banner->addWidget(ImageTendencias);

    ImageSaude = picture(QStringLiteral("saude.png"), 33, 33, Rectangle1);
    ImageSaude->setObjectName(QStringLiteral("ImageSaude"));
    ImageSaude->setToolTip(QStringLiteral("Saúde dos módulos (F12)"));
    ImageSaude->setAccessibleName(QStringLiteral("Saúde dos módulos"));
    banner->addWidget(ImageSaude);

    ImageAuditoria = picture(QStringLiteral("auditoria.png"), 33, 33, Rectangle1);
    ImageAuditoria->setObjectName(QStringLiteral("ImageAuditoria"));
    ImageAuditoria->setToolTip(QStringLiteral("Auditoria (F10)"));
    ImageAuditoria->setAccessibleName(QStringLiteral("Auditoria"));
    banner->addWidget(ImageAuditoria);
    BotaoModbus = new QToolButton(Rectangle1);
    BotaoModbus->setObjectName(QStringLiteral("BotaoModbus"));
    BotaoModbus->setText(QStringLiteral("Modbus"));
    BotaoModbus->setToolTip(QStringLiteral("Servidor Modbus"));
    BotaoModbus->setAccessibleName(QStringLiteral("Servidor Modbus"));
    BotaoModbus->setAutoRaise(true);
    BotaoModbus->setFocusPolicy(Qt::NoFocus); // as the pictures: the grid keeps the keyboard
    BotaoModbus->setStyleSheet(QStringLiteral("color: white;"));
    banner->addWidget(BotaoModbus);
    connect(BotaoModbus, &QToolButton::clicked, this, &TZUW_Mobile::BotaoModbusClick);

    const QString white = QStringLiteral("color: white;");
    LabelPorta = new QLabel(QStringLiteral("Porta:"), Rectangle1);
    LabelPorta->setStyleSheet(white);
    EditPorta = new QLineEdit(Rectangle1);
    EditPorta->setMaxLength(20);
    EditPorta->setFixedWidth(70);
    EditPorta->setAccessibleName(QStringLiteral("Porta"));
    Label_IP_Superv = new QLabel(QStringLiteral("IP Superv:"), Rectangle1);
    Label_IP_Superv->setStyleSheet(white);
    EditIPSuperv = new QLineEdit(Rectangle1);
    EditIPSuperv->setFixedWidth(120);
    EditIPSuperv->setAccessibleName(QStringLiteral("IP Superv"));
    ButtonPorta = new QPushButton(QStringLiteral("OK"), Rectangle1);
    // Hidden until F7, which shows the fields and fills them from the panel.
    for (QWidget* w : std::initializer_list<QWidget*>{LabelPorta, EditPorta, Label_IP_Superv,
                                                      EditIPSuperv, ButtonPorta}) {
        banner->addWidget(w);
        w->hide();
    }
    LabelPorta->setObjectName(QStringLiteral("LabelPorta"));
    EditPorta->setObjectName(QStringLiteral("EditPorta"));
    Label_IP_Superv->setObjectName(QStringLiteral("Label_IP_Superv"));
    EditIPSuperv->setObjectName(QStringLiteral("EditIPSuperv"));
    ButtonPorta->setObjectName(QStringLiteral("ButtonPorta"));
    connect(ButtonPorta, &QPushButton::clicked, this, [this] { ButtonPortaClick(); });

    LabelStatus = new QLabel(QStringLiteral("Status:"), Rectangle1);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setStyleSheet(white);
    // A failure's text may be long: it wraps within the banner instead of widening the window.
    LabelStatus->setWordWrap(true);
    // The ignored horizontal policy lets the layout make the label narrower than its text.
    LabelStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Only showStatusLine makes it visible, when there is a fault or an MQTT status line.
    LabelStatus->hide();
    banner->addWidget(LabelStatus, 4);
    LabelTotalConec = new QLabel(Rectangle1);
    LabelTotalConec->setObjectName(QStringLiteral("LabelTotalConec"));
    // Stays hidden; setLabelTotalConec only changes its text.
    LabelTotalConec->hide();

    banner->addStretch(1);
    Image1 = picture(QStringLiteral("sair.png"), 57, 48, Rectangle1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAccessibleName(QStringLiteral("Sair"));
    banner->addWidget(Image1);
    root->addWidget(Rectangle1);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // Created with all its rows and columns, so paintRow can address any cell by index.
    auto* grid = new PointGrid(kGridRows, kColumns, this);
    StringGrid1 = grid;
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setAccessibleName(QStringLiteral("Pontos"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(12);
    StringGrid1->setFont(arial);
    StringGrid1->horizontalHeader()->setFont(arial);
    StringGrid1->setAlternatingRowColors(true);
    StringGrid1->setShowGrid(true);
    StringGrid1->setTabKeyNavigation(false);
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setDefaultSectionSize(23);
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headers;
    for (int c = 0; c < kColumns; ++c)
        headers << QString::fromUtf8(kGridColumns[c].header);
    StringGrid1->setHorizontalHeaderLabels(headers);
    // One delegate, owned by the grid, serves every read-only column.
    auto* readOnly = new ReadOnlyColumn(StringGrid1);
    for (int c = 0; c < kColumns; ++c) {
        if (kGridColumns[c].width > 0)
            StringGrid1->setColumnWidth(c, kGridColumns[c].width);
        StringGrid1->setColumnHidden(c, !kGridColumns[c].visible);
        if (kGridColumns[c].readOnly)
            StringGrid1->setItemDelegateForColumn(c, readOnly);
    }
    // Only the operator's own selection opens the point dialog: a click or tap on a cell, or a
    // key that moves to another cell. The current cell that the grid sets itself when it gets
    // the focus opens nothing.
    connect(StringGrid1, &QTableWidget::cellClicked, this, [this](int row, int column) {
        // A click on the cell the panel already holds as selected is a tap; any other cell is a
        // new selection. Both paths end in StringGrid1SelectCell.
        if (const Panel::Cell sel = panel_.selectedCell(); row == sel.row && column == sel.column)
            StringGrid1Tap();
        else
            StringGrid1SelectCell(column, row);
    });
    // The grid reports (row, column), but StringGrid1SelectCell takes the column first.
    grid->keySelected = [this](int row, int column) {
        StringGrid1SelectCell(column, row);
    };
    body->addWidget(StringGrid1, 1);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Números de série recebidos"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setFont(arial);
    Memo1->setFixedWidth(70);
    // Hidden until F9 toggles it.
    Memo1->hide();
    body->addWidget(Memo1);
    root->addLayout(body, 1);
}

void TZUW_Mobile::buildTimers() {
    struct TimerSetup {
        PanelTimer which;
        const char* name;
        int ms;
        void (TZUW_Mobile::*handler)();
    };
    // Each entry gives the timer's key, object name, interval in ms and handler. timers_ maps the
    // key to its QTimer so the panel can stop or retime it through timer().
    const TimerSetup timers[] = {
        {PanelTimer::TimerRegLog, "TimerRegLog", 500, &TZUW_Mobile::TimerRegLogTimer},
        {PanelTimer::TimerAtualizaGrid, "TimerAtualizaGrid", 4000,
         &TZUW_Mobile::TimerAtualizaGridTimer},
        {PanelTimer::Timer_Carrega_Banco, "Timer_Carrega_Banco", 4500,
         &TZUW_Mobile::Timer_Carrega_BancoTimer},
        {PanelTimer::TimerSuperv, "TimerSuperv", 5000, &TZUW_Mobile::TimerSupervTimer},
        {PanelTimer::TimerOut, "TimerOut", 7500, &TZUW_Mobile::TimerOutTimer},
        {PanelTimer::TimerNinguemConectou, "TimerNinguemConectou", 15000,
         &TZUW_Mobile::TimerNinguemConectouTimer},
        {PanelTimer::TimerRegTot, "TimerRegTot", 1000, &TZUW_Mobile::TimerRegTotTimer},
        {PanelTimer::TimerAlarmes, "TimerAlarmes", 250, &TZUW_Mobile::TimerAlarmesTimer},
        {PanelTimer::TimerAuditoria, "TimerAuditoria", 1000, &TZUW_Mobile::TimerAuditoriaTimer},
    };
    healthTimer_ = new QTimer(this);
    healthTimer_->setObjectName(QStringLiteral("TimerSaude"));
    healthTimer_->setInterval(HealthStep::kIntervalMs);
    // Not entered in timers_, so timer() cannot reach it; the MQTT and Modbus timers below are not
    // entered either.
    connect(healthTimer_, &QTimer::timeout, this, [this] { panel_.healthTimer(); });
    healthTimer_->start();
    // All of these start together; each first ticks one interval later.
    for (const auto& s : timers) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(s.name));
        t->setInterval(s.ms);
        connect(t, &QTimer::timeout, this, s.handler);
        t->start();
        timers_[s.which] = t;
    }
    timerMqtt_ = new QTimer(this);
    timerMqtt_->setObjectName(QStringLiteral("TimerMqtt"));
    timerMqtt_->setInterval(Panel::kMqttIntervalMs);
    connect(timerMqtt_, &QTimer::timeout, this, &TZUW_Mobile::TimerMqttTimer);
    timerMqtt_->start();
    auto* timerModbus = new QTimer(this);
    timerModbus->setObjectName(QStringLiteral("TimerModbus"));
    timerModbus->setInterval(Panel::kModbusIntervalMs);
    connect(timerModbus, &QTimer::timeout, this, [this] { panel_.TimerModbusTimer(); });
    timerModbus->start();
}

void TZUW_Mobile::TimerMqttTimer() {
    const Panel::MqttTick tick = panel_.TimerMqttTimer();
    const MqttSettings& cfg = panel_.mqtt().settings();
    ImageMqtt->setStatus(tick.status, QStringLiteral("%1:%2").arg(cfg.host).arg(cfg.port));
    mqttStatus_ = tick.statusLine;
    // Called on every MQTT tick, so the MQTT part of the status line always shows the latest
    // status.
    showStatusLine();
}

void TZUW_Mobile::showStatusLine() {
    // Example: with the fault text "Status: X" visible and MQTT line "M", the label reads "Status:
    // X | M". With no fault shown it reads "Status: M".
    QString text = statusText_.isEmpty() ? QStringLiteral("Status:") : statusText_;
    bool visible = statusVisible_;
    if (!mqttStatus_.isEmpty()) {
        // Beside a fault the panel shows, never in its place.
        text = visible && text != QLatin1String("Status:")
                   ? text + QStringLiteral(" | ") + mqttStatus_
                   : QStringLiteral("Status: ") + mqttStatus_;
        visible = true;
    }
    // Compared first, so an unchanged text or visibility causes no widget update.
    if (LabelStatus->text() != text)
        LabelStatus->setText(text);
    if (LabelStatus->isHidden() == visible)
        LabelStatus->setVisible(visible);
}

void TZUW_Mobile::BotaoModbusClick() {
    // An open copy is closed first, so the settings are loaded again only after a correct
    // password.
    formModbus_->close();
    SoftwarePasswordDialog password(this);
    if (password.exec() != QDialog::Accepted)
        return;
    // Accepted only means the operator confirmed the dialog; the typed text is checked here.
    if (password.typed() != panel_.softwarePassword()) {
        announce(this, QStringLiteral("Senha incorreta!"));
        return;
    }
    QStringList units;
    // Each unit is listed as serial=unit, joined by ", ", for example "1234=1, 5678=2".
    for (const auto& [serial, unit] : panel_.modbus().units().bySerial())
        units << QStringLiteral("%1=%2").arg(serial).arg(unit);
    formModbus_->load(panel_.modbus().settings(), units.join(QStringLiteral(", ")));
    formModbus_->show();
    formModbus_->raise();
    formModbus_->activateWindow();
}

void TZUW_Mobile::ImageMqttClick() {
    // The settings window closes here and is reopened by senhaMqtt_'s callback, which reloads the
    // settings, after a correct password.
    formMqtt_->close();
    senhaMqtt_->show();
    senhaMqtt_->raise();
    senhaMqtt_->activateWindow();
}

// Most windows created here have no parent, so the destructor deletes each of them itself. Until
// this runs, the windows_ members are null.
void TZUW_Mobile::createWindows() {
    windows_.DigitarSenha = new TDigitarSenha(this);
    windows_.Form_Senha_Apaga = new TForm_Senha_Apaga;
    windows_.Form_hELP = new TForm_hELP;
    windows_.Form_Registros = new TForm_Registros(panel_.eventLog());
    windows_.FormControl = new TFormControl(panel_.pointDialog(), &TZUW_Mobile::announce);
    windows_.FormPainel = new TFormPainel(panel_.customPanelParts(), this, &TZUW_Mobile::announce);
    windows_.SenhaComandar = new TSenhaComandar(windows_.FormPainel);
    windows_.FormPainel->setPasswordDialogs(windows_.DigitarSenha, windows_.SenhaComandar);
    windows_.DigitarSenha->setPanel(windows_.FormPainel);
    windows_.SenhaComandar->setPanel(windows_.FormPainel);
    // The main window is hidden while the custom panel is shown: the panel carries a bell of its
    // own and F8, so an alarm list acknowledged anywhere shows there too.
    ImageAlarmesPainel = new AlarmBell;
    ImageAlarmesPainel->setObjectName(QStringLiteral("ImageAlarmesPainel"));
    windows_.FormPainel->addCornerWidget(ImageAlarmesPainel);
    connect(ImageAlarmesPainel, &AlarmBell::clicked, this, &TZUW_Mobile::openAlarmList);
    auto* f8 = new QShortcut(QKeySequence(Qt::Key_F8), windows_.FormPainel);
    connect(f8, &QShortcut::activated, this, &TZUW_Mobile::openAlarmList);
    windows_.FormAlarme = new TFormAlarme;
    windows_.FormTotal = new TFormTotal(panel_.totalizerLog());
    // The alarm window gets its password, channels and folder as callbacks, so it reads the
    // current values each time it uses them.
    windows_.FormAlarmes = new TFormAlarmes(TFormAlarmes::Rules{
        panel_.alarms(), panel_.formats(), [this] { return panel_.softwarePassword(); },
        [this] { return analogChannels(panel_.table()); },
        [] { return DataRoot::savedReportFolder(); },
        [](QWidget* parent, const QString& text) {
            messageHook()(parent, text);
        }});
    formMqtt_ = new TFormMqtt([this](const MqttSettings& s) { panel_.saveMqttSettings(s); },
                              &TZUW_Mobile::announce);
    formModbus_ = new TFormModbus([this](const ModbusSettings& s) { panel_.saveModbusSettings(s); },
                                  &TZUW_Mobile::announce);
    senhaMqtt_ = new TSenhaMqtt([this] { return panel_.softwarePassword(); },
                                [this] {
                                    formMqtt_->load(panel_.mqtt().settings());
                                    formMqtt_->show();
                                    formMqtt_->raise();
                                    formMqtt_->activateWindow();
                                },
                                &TZUW_Mobile::announce, this);
    // The health window refers to this view. The destructor deletes that window in its body,
    // before this member is destroyed.
    healthView_ = std::make_unique<PanelHealthView>(panel_.table(), panel_.health(),
                                                    panel_.healthStore(), panel_.formats());
    windows_.Saude = new HealthWindow(*healthView_);
    windows_.Saude->setCheckout([this] {
        // Created on first request and kept in checkout_; later requests only bring it forward.
        if (!checkout_) {
            const QString login = workstationLogin();
            checkout_ = new CheckoutDialog(
                CheckoutParts{panel_.table(), panel_.commands(), panel_.health(), panel_.clock(),
                              panel_.formats(), [this] { return panel_.softwarePassword(); },
                              DataRoot::savedReportFolder(), login,
                              [this](const QString& action, const QString& detail) {
                                  panel_.auditSetting(origem::Verificacao, action, detail);
                              }},
                windows_.Saude);
        }
        bringForward(checkout_);
    });

    windows_.Auditoria = new FormAuditoria(AuditWindowParts{
        [this] { return panel_.audit().path(); }, panel_.formats(), DataRoot::savedReportFolder(),
        [](QWidget* parent, const QString& text) {
            messageHook()(parent, text);
        }});

    windows_.Form_Senha_Apaga->SenhaSoftware = [this] {
        return panel_.softwarePassword();
    };
    // The event report window gets its erase dialog and message route only here.
    windows_.Form_Registros->setEraseDialog(windows_.Form_Senha_Apaga);
    windows_.Form_Registros->setShowMsg([this](const QString& text) { ShowMsg(text); });
    windows_.FormTotal->setShowMsg([this](const QString& text) { ShowMsg(text); });
}

QTimer* TZUW_Mobile::timer(PanelTimer which) const {
    // at() throws std::out_of_range for a key with no timer in the map.
    return timers_.at(which);
}

// Runs the step and shows its error once. Repeats of the same text stay silent until a step
// succeeds and clears lastError_. Exceptions not derived from std::exception pass through.
void TZUW_Mobile::guarded(const std::function<void()>& step) {
    try {
        step();
        lastError_.clear();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (text != lastError_) {
            lastError_ = text;
            ShowMsg(text);
        }
    }
}

void TZUW_Mobile::post(std::function<void()> fn) {
    // Queued: fn runs later from the event loop on this object's thread, never inside the caller.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TZUW_Mobile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // FormShow runs on the first showing only, and not at all once closing has begun.
    if (!shown_ && !closing_) {
        shown_ = true;
        FormShow();
    }
}

void TZUW_Mobile::FormShow() {
    try {
        panel_.FormShow();
        resize(width(), 540);
        // Once this window's own showing is complete, so that the panel can hide it.
        if (panel_.opensCustomPanelAtStart() && windows_.FormPainel)
            post([this] { windows_.FormPainel->show(); });
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        // Stays on the window once the box is gone: the panel is not serving.
        showFaultStatus(QStringLiteral("Status: ") + text);
        ShowMsg(text);
    }
}

void TZUW_Mobile::closeEvent(QCloseEvent* event) {
    // closing_ keeps a second close from running the shutdown steps again.
    if (!closing_) {
        closing_ = true;
        // Before the link stops: the outputs a checkout switched go back while it still answers.
        if (checkout_)
            checkout_->stopBeforeExit(std::chrono::milliseconds(CommissioningCheckout::kAnswerMs));
        FormClose();
    }
    event->accept();
    // The program ends with the main window, whatever other window is still open.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// Sets endingBySignal_ so that no message box opens from now on. Every other visible modal window
// is then dismissed and hidden, so no modal window is left open while the main window closes.
void TZUW_Mobile::closeOnSignal() {
    endingBySignal_ = true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible() || !w->isModal())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject(); // also a box whose closing is refused
        else
            w->close();
        // Hidden as a last step, in case the window ignored the close or reject.
        w->hide();
    }
    close();
}

void TZUW_Mobile::FormClose() {
    // The failures and the count of records set aside are gathered into one message.
    const ShutDownResult done = panel_.FormClose();
    QStringList said = done.failures;
    if (done.recovered > 0)
        said << QStringLiteral("%1 registro(s) não gravado(s) no banco de dados foram guardados em "
                               "\"%2\" e serão gravados no próximo início.")
                    .arg(done.recovered)
                    .arg(QDir::toNativeSeparators(done.recoveryPath));
    if (!said.isEmpty())
        ShowMsg(said.join(QLatin1Char('\n'))); // standard error too, once
}

bool TZUW_Mobile::eventFilter(QObject* watched, QEvent* event) {
    // Only releases inside this window while it is the active one; keys in the other windows are
    // left to them.
    if (event->type() == QEvent::KeyRelease && QApplication::activeWindow() == this &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        // Taken where it first arrives, the focused widget: a widget that ignores a release hands
        // it on to its parents, and each of them would run the command again.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && FormKeyUp(key->key()))
            return true;
    }
    if (event->type() == QEvent::KeyPress && QApplication::activeWindow() == this &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab)
        return true; // Tab opens the totalizer window instead of moving the focus
    // A double click on the banner asks the panel to show the software password.
    if (watched == Rectangle1 && event->type() == QEvent::MouseButtonDblClick)
        Rectangle1DblClick();
    // Releases act as clicks on the pictures; the event still goes on to the picture.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == Image1)
            Image1Click();
        else if (watched == Image2 && Image2->isEnabled())
            Image2Click();
        else if (watched == ImageMqtt)
            ImageMqttClick();
        else if (watched == ImageTendencias)
            openTrends();
        else if (watched == ImageSaude && windows_.Saude)
            bringForward(windows_.Saude);
        else if (watched == ImageAuditoria && windows_.Auditoria)
            bringForward(windows_.Auditoria);
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true for a command key, so the filter consumes the release; any other key goes on as
// usual.
bool TZUW_Mobile::FormKeyUp(int key) {
    switch (key) {
    case Qt::Key_F1:
        bringForward(windows_.Form_hELP);
        break;
    case Qt::Key_F2:
        bringForward(windows_.Form_Registros);
        break;
    case Qt::Key_F3:
        showMaximized();
        break;
    case Qt::Key_F4:
        showNormal();
        break;
    case Qt::Key_F5:
        showMinimized();
        break;
    case Qt::Key_F6:
        guarded([this] { panel_.manualReset(); });
        break;
    case Qt::Key_F7:
        // F7 toggles the fields: visible fields hide, and hidden ones show and are filled from the
        // panel, with errors reported through guarded.
        if (LabelPorta->isVisible()) {
            hidePortFields();
        } else {
            for (QWidget* w : std::initializer_list<QWidget*>{LabelPorta, Label_IP_Superv,
                                                              EditPorta, EditIPSuperv, ButtonPorta})
                w->show();
            guarded([this] {
                const auto f = panel_.portFields();
                EditPorta->setText(f.porta);
                EditIPSuperv->setText(f.ipSuperv);
            });
        }
        break;
    case Qt::Key_F8:
        openAlarmList();
        break;
    case Qt::Key_F9:
        Memo1->setVisible(!Memo1->isVisible());
        break;
    case Qt::Key_F10:
        if (windows_.Auditoria)
            bringForward(windows_.Auditoria);
        break;
    case Qt::Key_F11:
        openTrends();
        break;
    // Tab arrives here only as a release, because eventFilter swallows its press.
    case Qt::Key_Tab:
        bringForward(windows_.FormTotal);
        break;
    case Qt::Key_F12:
        if (windows_.Saude)
            bringForward(windows_.Saude);
        break;
    default:
        return false;
    }
    return true;
}

// A window already open behind the main window would otherwise stay there, and the key look dead.
void TZUW_Mobile::bringForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

TFormTendencias* TZUW_Mobile::FormTendencias() const {
    return tendencias_;
}

void TZUW_Mobile::openAlarmList() {
    if (windows_.FormAlarmes)
        bringForward(windows_.FormAlarmes);
}

void TZUW_Mobile::openTrends() {
    // Created on first use and kept. tendencias_ becomes null if the window is deleted, and the
    // next call builds a new one.
    if (!tendencias_)
        tendencias_ = new TFormTendencias(TrendSources{[this] { return panel_.historyDatabase(); },
                                                       panel_.clock(), panel_.formats(),
                                                       DataRoot::savedReportFolder()});
    bringForward(tendencias_);
}

void TZUW_Mobile::Rectangle1DblClick() {
    panel_.showSoftwarePassword();
}
void TZUW_Mobile::Image1Click() {
    close();
}
void TZUW_Mobile::Image2Click() {
    windows_.FormPainel->show();
}

void TZUW_Mobile::StringGrid1SelectCell(int column, int row) {
    // The panel decides whether this selection opens the point dialog; otherwise the dialog only
    // follows the row.
    if (panel_.StringGrid1SelectCell(column, row) && windows_.FormControl)
        windows_.FormControl->showForRow(row);
    else if (windows_.FormControl)
        windows_.FormControl->setRow(row);
}

void TZUW_Mobile::StringGrid1Tap() {
    const Panel::Cell sel = panel_.selectedCell();
    StringGrid1SelectCell(sel.column, sel.row);
}

void TZUW_Mobile::ButtonPortaClick() {
    guarded([this] { panel_.ButtonPortaClick(EditPorta->text(), EditIPSuperv->text()); });
}

void TZUW_Mobile::hidePortFields() {
    for (QWidget* w : std::initializer_list<QWidget*>{LabelPorta, Label_IP_Superv, EditPorta,
                                                      EditIPSuperv, ButtonPorta})
        w->hide();
}

void TZUW_Mobile::TimerRegLogTimer() {
    panel_.TimerRegLogTimer();
}

void TZUW_Mobile::TimerRegTotTimer() {
    panel_.TimerRegTotTimer();
}

void TZUW_Mobile::TimerAtualizaGridTimer() {
    const auto snap = panel_.TimerAtualizaGridTimer();
    // With no snapshot, the grid keeps what it shows.
    if (!snap)
        return;
    for (int r = 0; r < static_cast<int>(snap->rows.size()) && r < kGridRows; ++r)
        paintRow(r, snap->rows[static_cast<std::size_t>(r)]);
    // paintedRows_ only grows here, so clearGrid later blanks every row painted so far, even after
    // a shorter snapshot.
    paintedRows_ = std::max(paintedRows_, static_cast<int>(snap->rows.size()));
    // An empty snapshot keeps the serial numbers already listed.
    if (!snap->rows.empty())
        Memo1->setPlainText(snap->memo.join(QLatin1Char('\n')));
    if (windows_.FormPainel) {
        if (windows_.FormPainel->isActiveWindow())
            windows_.FormPainel->refreshPictures();
        windows_.FormPainel->clearSelection();
    }
    // A repaint is forced even when no cell text changed.
    StringGrid1->viewport()->update();
}

void TZUW_Mobile::paintRow(int row, const QStringList& cells) {
    for (int c = 0; c < kColumns; ++c) {
        QTableWidgetItem* item = StringGrid1->item(row, c);
        if (!item) {
            item = new QTableWidgetItem;
            StringGrid1->setItem(row, c, item);
        }
        // cells must hold at least kColumns texts. A text is set only when it differs, so
        // unchanged cells cause no item change.
        if (item->text() != cells[c])
            item->setText(cells[c]);
    }
}

void TZUW_Mobile::clearGrid() {
    // Only the texts are emptied; the items stay for paintRow to reuse.
    for (int r = 0; r < paintedRows_; ++r)
        for (int c = 0; c < kColumns; ++c)
            if (QTableWidgetItem* item = StringGrid1->item(r, c))
                item->setText(QString());
    paintedRows_ = 0;
}

void TZUW_Mobile::Timer_Carrega_BancoTimer() {
    panel_.Timer_Carrega_BancoTimer();
}

void TZUW_Mobile::TimerOutTimer() {
    panel_.TimerOutTimer();
}

void TZUW_Mobile::TimerAuditoriaTimer() {
    panel_.TimerAuditoriaTimer();
}

void TZUW_Mobile::TimerAlarmesTimer() {
    panel_.TimerAlarmesTimer();
    // Both bells get the same count, so the main window and the custom panel agree.
    const int unacknowledged = panel_.alarms().unacknowledged();
    ImageAlarmes->setCount(unacknowledged);
    if (ImageAlarmesPainel)
        ImageAlarmesPainel->setCount(unacknowledged);
}

void TZUW_Mobile::TimerNinguemConectouTimer() {
    panel_.TimerNinguemConectouTimer();
}

void TZUW_Mobile::TimerSupervTimer() {
    const SupervTick tick = panel_.TimerSupervTimer();
    // The colour changes only on a change of state, and takes only two looks: white, or the banner
    // colour.
    if (tick.indicatorChanged)
        Label4->setStyleSheet(tick.indicator == SupervIndicator::White
                                  ? QStringLiteral("color: white;")
                                  : QStringLiteral("color: #4169E1;"));
}

void TZUW_Mobile::setCaption(const QString& caption) {
    // Queued through post(), so the caption changes later from the event loop.
    post([this, caption] { setWindowTitle(caption); });
}

void TZUW_Mobile::setLabelTotalConec(const QString& text) {
    post([this, text] { LabelTotalConec->setText(text); });
}

void TZUW_Mobile::setLabelStatus(const QString& text) {
    post([this, text] {
        statusText_ = text;
        showStatusLine();
    });
}

void TZUW_Mobile::stopNoConnectionTimer() {
    post([this] { timer(PanelTimer::TimerNinguemConectou)->stop(); });
}

bool TZUW_Mobile::showAlarm(const QString& text) {
    return windows_.FormAlarme && windows_.FormAlarme->showAlarm(text);
}

void TZUW_Mobile::TocarSom() {
    post([this] {
        // A missing file or sound device plays nothing and raises nothing.
        if (!sound_->source().isEmpty())
            sound_->play();
    });
}

void TZUW_Mobile::moduleRegistered() {
    // Restarts the database load timer, so its next tick comes 4500 ms from now.
    post([this] { timer(PanelTimer::Timer_Carrega_Banco)->start(4500); });
}

// Not modal: the grid goes on refreshing while it is open.
void TZUW_Mobile::showModuleNotice(const QString& text) {
    // The box deletes itself when closed and appears without taking the focus from the current
    // window.
    post([this, text] {
        toStandardError(text, MessageLevel::Warning);
        auto* box =
            new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("AvisoModulo"));
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->show();
    });
}

void TZUW_Mobile::ShowMsg(const QString& text) {
    toStandardError(text);
    showSecretMsg(text);
}

void TZUW_Mobile::showSecretMsg(const QString& text) {
    // After a signal-driven end, messages reach only standard error, through ShowMsg.
    if (!endingBySignal_)
        messageHook()(this, text);
}

// One non-modal box per text, deleted when it closes. notices_ keys it by its text so
// closeNotice(text) can close it. A second notice with the same text replaces the entry, so only
// the newer box is reachable.
void TZUW_Mobile::showNotice(const QString& text) {
    auto* box =
        new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("AvisoFalha"));
    box->setInformativeText(QStringLiteral("A gravação será tentada de novo automaticamente."));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    notices_[text] = box;
    box->show();
}

void TZUW_Mobile::closeNotice(const QString& text) {
    const auto it = notices_.find(text);
    if (it == notices_.end())
        return;
    // The entry is erased whether or not the box is still there.
    if (it->second)
        it->second->close();
    notices_.erase(it);
}

void TZUW_Mobile::showFaultStatus(const QString& text) {
    statusText_ = text;
    // An empty text hides the fault part of the status line, though an MQTT line may still keep
    // the label shown.
    statusVisible_ = !text.isEmpty();
    showStatusLine();
}

void TZUW_Mobile::setTimerInterval(PanelTimer which, int ms) {
    QTimer* t = timer(which);
    // setInterval restarts a running timer, so setting the same value on every call would keep
    // postponing its tick.
    if (t->interval() != ms)
        t->setInterval(ms);
}

void TZUW_Mobile::stopTimer(PanelTimer which) {
    timer(which)->stop();
}
void TZUW_Mobile::setPanelIconEnabled(bool enabled) {
    Image2->setEnabled(enabled);
}

bool TZUW_Mobile::alarmVisible() const {
    return windows_.FormAlarme && windows_.FormAlarme->isVisible();
}

void TZUW_Mobile::bringAlarmToFront() {
    windows_.FormAlarme->bringToFront();
}

void TZUW_Mobile::closeAlarm() {
    windows_.FormAlarme->close();
}

bool TZUW_Mobile::pointDialogActive() const {
    return windows_.FormControl && windows_.FormControl->isActiveWindow();
}

void TZUW_Mobile::closePointDialog() {
    windows_.FormControl->close();
}

} // namespace telvara
