/*
 * The point configuration window: it builds the dialog's widgets, fills them from
 * PointDialog::open for the row given to showForRow, and turns each button and box into a
 * PointDialog call whose outcome it shows. Timer1 polls the point's status while the dialog is
 * shown. Any hide, whether by closing, "Sair", a save or losing the activation, stops the timer
 * and calls leave. Exceptions from the rules are caught by guarded and shown in a message box, and
 * ownMessage_ keeps that box from counting as another window taking the focus.
 */
#include "operator/ui/FormControl.h"

#include "operator/PointDialog.h"
#include "ui/widgets/SoftwarePasswordDialog.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace telvara {

namespace {

// Sets the object name and returns the widget, so one expression creates, names and stores it.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A header label in dark blue, left-aligned unless another alignment is passed.
QLabel* navyLabel(QWidget* parent, const char* name, const QString& text,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = named(new QLabel(text, parent), name);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    label->setPalette(palette);
    label->setAlignment(alignment);
    return label;
}

// The point kind decides which of these are shown; the others must not move when they come and go.
void keepPlaceWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

// The window has a fixed size; which controls are shown and enabled is settled later by FormShow
// from the point's arrangement.
TFormControl::TFormControl(PointDialog& rules, ShowMsgFn showMsg, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , rules_(rules)
    , showMsg_(std::move(showMsg)) {
    setObjectName(QStringLiteral("FormControl"));
    setWindowTitle(QStringLiteral("Configurações"));
    setFixedSize(250, 500);

    LabelIP = navyLabel(this, "LabelIP", QStringLiteral("IP: "));
    LabelModelo = navyLabel(this, "LabelModelo", QString(), Qt::AlignRight | Qt::AlignVCenter);
    LabelNs = navyLabel(this, "LabelNs", QStringLiteral("Ns: "));
    LabelIO =
        navyLabel(this, "LabelIO", QStringLiteral("I/O: "), Qt::AlignRight | Qt::AlignVCenter);

    LabelStatus = named(new QLabel(QStringLiteral("Status: "), this), "LabelStatus");
    QFont bold = LabelStatus->font();
    bold.setBold(true);
    LabelStatus->setFont(bold);

    // "Aguarde..." stays hidden until a command is pending, and Timer1Timer hides it again once
    // the read and commanded states agree.
    Label1 = named(new QLabel(QStringLiteral("Aguarde..."), this), "Label1");
    QFont small = Label1->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    Label1->setFont(small);
    QPalette grey = Label1->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    Label1->setPalette(grey);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    keepPlaceWhenHidden(Label1);
    Label1->hide();

    ButtonComando = named(new QPushButton(QStringLiteral("ON/OFF"), this), "ButtonComando");
    keepPlaceWhenHidden(ButtonComando);

    CheckBox1 = named(new QCheckBox(QStringLiteral("Exibir no painel"), this), "CheckBox1");
    CheckBox2 = named(new QCheckBox(QStringLiteral("Pulso"), this), "CheckBox2");
    CheckBoxSomEnt = named(new QCheckBox(QStringLiteral("Som"), this), "CheckBoxSomEnt");
    CheckBoxSomEnt->hide();
    CheckBoxRemoto =
        named(new QCheckBox(QStringLiteral("Comando remoto permitido"), this), "CheckBoxRemoto");
    CheckBoxRemoto->setToolTip(
        QStringLiteral("Aceita comandos remotos (MQTT, Modbus) neste ponto sem senha de comando. "
                       "Pede a senha do software."));
    keepPlaceWhenHidden(CheckBoxRemoto);
    CheckBoxRemoto->hide();
    EditTp = named(new QLineEdit(this), "EditTp");
    // Three characters fit times such as "0,5" or "10".
    EditTp->setMaxLength(3);
    EditTp->setAlignment(Qt::AlignCenter);
    EditTp->setFixedWidth(40);
    LabelTp = named(new QLabel(QStringLiteral("seg"), this), "LabelTp");
    keepPlaceWhenHidden(EditTp);
    keepPlaceWhenHidden(LabelTp);
    EditTp->hide();
    LabelTp->hide();

    LabelNovoNome = named(new QLabel(QStringLiteral("Novo nome:"), this), "LabelNovoNome");
    EditNovoNome = named(new QLineEdit(this), "EditNovoNome");
    // Name and password lengths are capped here; savePointSettings itself checks only for an empty
    // name.
    EditNovoNome->setMaxLength(22);
    LabelSenha = named(new QLabel(QStringLiteral("Senha:"), this), "LabelSenha");
    EditSenha = named(new QLineEdit(this), "EditSenha");
    EditSenha->setMaxLength(10);

    Label2 = named(new QLabel(QStringLiteral("Parametro 1"), this), "Label2");
    Label3 = named(new QLabel(QStringLiteral("Parametro 2"), this), "Label3");
    Label4 = named(new QLabel(QStringLiteral("Parametro 3"), this), "Label4");
    Label5 = named(new QLabel(QStringLiteral("Parametro 4"), this), "Label5");
    EditParam1 = named(new QLineEdit(this), "EditParam1");
    EditParam2 = named(new QLineEdit(this), "EditParam2");
    EditParam3 = named(new QLineEdit(this), "EditParam3");
    EditParam4 = named(new QLineEdit(this), "EditParam4");
    Label6 = named(new QLabel(QStringLiteral("Alarme Min"), this), "Label6");
    EditALMin = named(new QLineEdit(this), "EditALMin");
    Label7 = named(new QLabel(QStringLiteral("Alarme Máx"), this), "Label7");
    EditALMax = named(new QLineEdit(this), "EditALMax");
    Label8 = named(new QLabel(QStringLiteral("Unidade"), this), "Label8");
    EditUnid = named(new QLineEdit(this), "EditUnid");

    BotaoGravar = named(new QPushButton(QStringLiteral("Gravar"), this), "BotaoGravar");
    BotaoSair = named(new QPushButton(QStringLiteral("Sair"), this), "BotaoSair");
    // Without autoDefault, Enter in a box presses none of these buttons.
    for (QPushButton* b : {ButtonComando, BotaoGravar, BotaoSair})
        b->setAutoDefault(false);

    // Screen readers and automation find each box by the text beside it.
    EditTp->setAccessibleName(QStringLiteral("Tempo do pulso"));
    for (auto [label, edit] : {std::pair{LabelNovoNome, EditNovoNome},
                               std::pair{LabelSenha, EditSenha}, std::pair{Label2, EditParam1},
                               std::pair{Label3, EditParam2}, std::pair{Label4, EditParam3},
                               std::pair{Label5, EditParam4}, std::pair{Label6, EditALMin},
                               std::pair{Label7, EditALMax}, std::pair{Label8, EditUnid}}) {
        label->setBuddy(edit);
        edit->setAccessibleName(label->text());
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Every 200 ms the status line and "Aguarde..." follow the point, about five times a second
    // while the dialog is shown.
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, &TFormControl::Timer1Timer);

    connect(ButtonComando, &QPushButton::clicked, this, &TFormControl::ButtonComandoClick);
    connect(CheckBoxRemoto, &QCheckBox::clicked, this, &TFormControl::CheckBoxRemotoClick);
    connect(BotaoGravar, &QPushButton::clicked, this, &TFormControl::BotaoGravarClick);
    // "Sair" closes without saving; hideEvent then lets the grid refresh again.
    connect(BotaoSair, &QPushButton::clicked, this, &QDialog::close);
    // CheckBox2Change: any change of the pulse option, by the operator or by FormShow.
    connect(CheckBox2, &QCheckBox::toggled, this, [this](bool checked) {
        // A changed pulse option no longer matches what is stored, so ON/OFF stays disabled until
        // "Gravar" enables it again.
        ButtonComando->setEnabled(false);
        EditTp->setVisible(checked);
        LabelTp->setVisible(checked);
    });
    // CheckBox2Click: the operator checked it, so a new time is to be typed.
    connect(CheckBox2, &QCheckBox::clicked, this, [this](bool checked) {
        if (checked)
            EditTp->clear();
    });
    // The same holds for a changed pulse time.
    connect(EditTp, &QLineEdit::textChanged, this, [this] { ButtonComando->setEnabled(false); });
    EditTp->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);

    auto* header = new QGridLayout;
    header->setVerticalSpacing(2);
    header->addWidget(LabelIP, 0, 0);
    header->addWidget(LabelModelo, 0, 1);
    header->addWidget(LabelNs, 1, 0);
    header->addWidget(LabelIO, 1, 1);
    header->addWidget(LabelStatus, 2, 0);
    header->addWidget(Label1, 2, 1);
    layout->addLayout(header);

    layout->addWidget(ButtonComando);
    layout->addWidget(CheckBox1);
    auto* pulse = new QHBoxLayout;
    pulse->addWidget(CheckBox2);
    pulse->addWidget(CheckBoxSomEnt);
    pulse->addStretch();
    pulse->addWidget(EditTp);
    pulse->addWidget(LabelTp);
    layout->addLayout(pulse);
    layout->addWidget(CheckBoxRemoto);

    auto* fields = new QGridLayout;
    fields->setVerticalSpacing(5);
    const std::pair<QLabel*, QLineEdit*> rows[] = {
        {LabelNovoNome, EditNovoNome}, {LabelSenha, EditSenha}, {Label2, EditParam1},
        {Label3, EditParam2},          {Label4, EditParam3},    {Label5, EditParam4},
        {Label6, EditALMin},           {Label7, EditALMax},     {Label8, EditUnid}};
    int r = 0;
    for (const auto& [label, edit] : rows) {
        fields->addWidget(label, r, 0);
        fields->addWidget(edit, r, 1);
        ++r;
    }
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BotaoGravar);
    buttons->addWidget(BotaoSair);
    layout->addLayout(buttons);

    setTabOrder(EditNovoNome, EditSenha);
}

void TFormControl::showForRow(int row) {
    row_ = row;
    if (isVisible())
        FormShow(); // another row while open: no show event comes
    // raise and activateWindow bring the dialog to the front with the focus, whether it was hidden
    // or already open.
    show();
    raise();
    activateWindow();
}

void TFormControl::showEvent(QShowEvent* event) {
    centreOnScreenOnce(*this);
    QDialog::showEvent(event);
    // Only a show the program asked for reloads the row; a spontaneous show from the window system
    // keeps what the operator typed.
    if (!event->spontaneous())
        FormShow();
}

void TFormControl::FormShow() {
    // Polling restarts with each opening, since every hide stopped it.
    Timer1->start();
    Label1->hide(); // a wait for another point's command is not this point's
    ownMessage_ = false;
    // From this call on, the grid stops refreshing until leave.
    const PointView v = rules_.open(row_);
    LabelNs->setText(v.ns);
    LabelIP->setText(v.ip);
    LabelModelo->setText(v.modelo);
    LabelIO->setText(v.io);
    LabelStatus->setText(v.status);

    EditNovoNome->setText(v.nome);
    EditSenha->setText(v.senha);
    const std::array<QLineEdit*, 4> params{EditParam1, EditParam2, EditParam3, EditParam4};
    for (std::size_t i = 0; i < params.size(); ++i)
        params[i]->setText(v.params[i]);
    EditALMin->setText(v.alMin);
    EditALMax->setText(v.alMax);
    EditUnid->setText(v.unid);
    CheckBox1->setChecked(v.exibir);

    // All seven value boxes start disabled and only the arrangement enables them, so a view
    // without an arrangement leaves them read-only.
    const std::array<QLineEdit*, 7> values{EditParam1, EditParam2, EditParam3, EditParam4,
                                           EditALMin,  EditALMax,  EditUnid};
    for (QLineEdit* e : values)
        e->setEnabled(false);

    CheckBoxSomEnt->setChecked(v.som);
    // With nullopt the box keeps its previous text.
    if (v.tempo)
        EditTp->setText(*v.tempo);

    if (const auto& a = v.arrangement) {
        using V = ControlArrangement::ValueEdits;
        EditSenha->setEnabled(a->senhaEnabled);
        CheckBoxSomEnt->setVisible(a->somVisible);
        ButtonComando->setVisible(a->comandoVisible);
        CheckBox2->setVisible(a->pulsoVisible);
        // Checking the pulse box fires toggled, which shows or hides the time box and disables
        // ON/OFF; the time box visibility set next and the enabling of ON/OFF at the end override
        // both effects.
        if (a->pulsoVisible)
            CheckBox2->setChecked(a->pulsoChecked);
        EditTp->setVisible(a->tempoVisible);
        LabelTp->setVisible(a->tempoVisible);
        const std::array<QLabel*, 4> labels{Label2, Label3, Label4, Label5};
        for (std::size_t i = 0; i < params.size(); ++i) {
            params[i]->setToolTip(a->paramHints[i]);
            labels[i]->setToolTip(a->paramHints[i]);
        }
        // All enables every value box; RateAndUnit enables only Param1 and the unit; any other
        // value leaves them all disabled.
        if (a->valueEdits == V::All) {
            for (QLineEdit* e : values)
                e->setEnabled(true);
        } else if (a->valueEdits == V::RateAndUnit) {
            EditParam1->setEnabled(true);
            EditUnid->setEnabled(true);
        }
    }

    // A point without the remote option hides the box, which is then left unchecked.
    CheckBoxRemoto->setVisible(v.remoto.has_value());
    CheckBoxRemoto->setChecked(v.remoto.value_or(false));

    // This comes last, so a toggled signal from setting the pulse box above cannot leave ON/OFF
    // disabled on opening.
    ButtonComando->setEnabled(true);
    EditNovoNome->setFocus();
}

void TFormControl::Timer1Timer() {
    // This only hides "Aguarde..."; it is shown only by a pending command.
    const PointDialog::Status s = rules_.status(row_);
    LabelStatus->setText(s.text);
    if (s.settled)
        Label1->hide();
}

void TFormControl::ButtonComandoClick() {
    guarded([this] {
        // A command that goes through shows nothing here; the status line shows the result on a
        // later tick.
        const CommandOutcome outcome = rules_.switchOutput(row_);
        if (outcome.result == CommandOutcome::Result::Pending)
            Label1->show();
        else if (outcome.result == CommandOutcome::Result::Refused)
            showOwnMessage(QStringLiteral("Comando recusado: %1.").arg(outcome.reason));
    });
}

void TFormControl::CheckBoxRemotoClick(bool checked) {
    // The box shows what is stored: it changes only once the password was right and it was kept.
    CheckBoxRemoto->setChecked(!checked);
    // Modal: this handler waits for the password dialog, and cancelling it leaves the stored state
    // showing in the box.
    SoftwarePasswordDialog password(this);
    if (password.exec() != QDialog::Accepted)
        return;
    guarded([&] {
        // The rules check the typed password; a non-empty text means nothing was stored.
        const QString error = rules_.setRemoteAllowed(row_, checked, password.typed());
        if (!error.isEmpty()) {
            showOwnMessage(error);
            return;
        }
        CheckBoxRemoto->setChecked(checked);
    });
}

// Reads every control the save needs, whether shown or hidden.
PointForm TFormControl::form() const {
    PointForm f;
    f.nome = EditNovoNome->text();
    f.senha = EditSenha->text();
    f.params = {EditParam1->text(), EditParam2->text(), EditParam3->text(), EditParam4->text()};
    f.alMin = EditALMin->text();
    f.alMax = EditALMax->text();
    f.unid = EditUnid->text();
    f.exibir = CheckBox1->isChecked();
    // isHidden rather than isVisible: it reflects only whether FormShow hid the pulse box, not
    // whether the dialog itself is on screen.
    f.pulsoVisible = !CheckBox2->isHidden();
    f.pulso = CheckBox2->isChecked();
    f.som = CheckBoxSomEnt->isChecked();
    f.tempo = EditTp->text();
    return f;
}

void TFormControl::BotaoGravarClick() {
    guarded([this] {
        const SaveOutcome out = rules_.save(row_, form());
        using R = SaveOutcome::Result;
        if (out.result == R::NameMissing) {
            // The prompt goes into the name box and the dialog stays open; ON/OFF keeps its state.
            EditNovoNome->setText(kNamePrompt);
            return;
        }
        // A refused or finished save enables ON/OFF again after a change to the pulse option or
        // time disabled it.
        ButtonComando->setEnabled(true);
        if (out.result == R::Refused)
            showOwnMessage(out.message);
        else
            close();
    });
}

// Any std::exception from a rule, such as a database error, becomes a message; the dialog stays
// open with what was typed.
void TFormControl::guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        showOwnMessage(QString::fromUtf8(e.what()));
    }
}

// The box takes the focus while it is open; the dialog stays, with what was typed, for the
// operator to mend it.
void TFormControl::showOwnMessage(const QString& text) {
    QWidget* focus = focusWidget();
    // Showing the box deactivates this dialog; the flag keeps changeEvent from taking that for the
    // operator leaving and closing the dialog.
    ownMessage_ = true;
    showMsg_(this, text);
    ownMessage_ = false;
    // When the dialog is still shown it takes the activation back, and the widget that had the
    // focus gets it again.
    if (isVisible()) {
        activateWindow();
        if (focus != nullptr)
            focus->setFocus();
    }
}

void TFormControl::closeEvent(QCloseEvent* event) {
    // Closing also hides the dialog, so hideEvent follows and calls leave.
    Timer1->stop();
    QDialog::closeEvent(event);
}

void TFormControl::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    Timer1->stop();
    // Every hide, by close or otherwise, lets the grid refresh again.
    rules_.leave();
}

// FormDeactivate: another window taking the focus ends the dialog without saving.
void TFormControl::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() &&
        !ownMessage_) {
        // leave runs here and again in the hideEvent that close() brings about.
        rules_.leave();
        close();
    }
}

// EditTpEnter: entering the time box empties it for a new time.
bool TFormControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditTp && event->type() == QEvent::FocusIn)
        EditTp->clear();
    return QDialog::eventFilter(watched, event);
}

} // namespace telvara
