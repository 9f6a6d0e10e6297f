/*
 * Two dialogs for the broker settings. TSenhaMqtt asks for the software password and calls
 * `granted` only on a match. TFormMqtt shows settings through load, reads them back through typed,
 * and on "Gravar" checks them with problem() before handing them to the save callback, closing
 * only when that succeeds. Both report through an injected message callback, parented to a widget
 * that stays visible.
 */
#include "mqtt/ui/FormMqtt.h"

#include "core/SoftwarePasswordCheck.h"
#include "ui/widgets/SettingsButtons.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace telvara {

TFormMqtt::TFormMqtt(Save save, Message message, QWidget* parent)
    : QDialog(parent)
    , save_(std::move(save))
    , message_(std::move(message)) {
    setObjectName(QStringLiteral("FormMqtt"));
    setWindowTitle(QStringLiteral("Configuração MQTT"));
    auto* form = new QFormLayout;
    // Builds a line edit with object and accessible names and adds it as a labelled row; it
    // captures `form` by reference and is used only inside the constructor.
    const auto edit = [&](QLineEdit*& e, const char* name, const QString& label) {
        e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setAccessibleName(label);
        form->addRow(label + QLatin1Char(':'), e);
    };
    edit(EditHost, "EditHost", QStringLiteral("Servidor"));
    EditHost->setPlaceholderText(QStringLiteral("vazio: não publica"));
    EditPorta = new QSpinBox(this);
    EditPorta->setObjectName(QStringLiteral("EditPorta"));
    // The same range problem() accepts. QSpinBox clamps, so a stored port of 0 loads as 1.
    EditPorta->setRange(1, 65535);
    EditPorta->setAccessibleName(QStringLiteral("Porta"));
    form->addRow(QStringLiteral("Porta:"), EditPorta);
    edit(EditCliente, "EditCliente", QStringLiteral("Cliente"));
    EditCliente->setPlaceholderText(QStringLiteral("vazio: o prefixo"));
    edit(EditUsuario, "EditUsuario", QStringLiteral("Usuário"));
    edit(EditSenha, "EditSenha", QStringLiteral("Senha"));
    EditSenha->setEchoMode(QLineEdit::Password);
    edit(EditCa, "EditCa", QStringLiteral("CA (TLS)"));
    EditCa->setPlaceholderText(QStringLiteral("vazio: sem TLS"));
    edit(EditCert, "EditCert", QStringLiteral("Certificado"));
    edit(EditChave, "EditChave", QStringLiteral("Chave"));
    EditKeepAlive = new QSpinBox(this);
    EditKeepAlive->setObjectName(QStringLiteral("EditKeepAlive"));
    // Matches problem()'s keep-alive range; a stored value below 5 loads as 5.
    EditKeepAlive->setRange(5, 65535);
    EditKeepAlive->setSuffix(QStringLiteral(" s"));
    EditKeepAlive->setAccessibleName(QStringLiteral("Keep-alive"));
    form->addRow(QStringLiteral("Keep-alive:"), EditKeepAlive);
    edit(EditPrefixo, "EditPrefixo", QStringLiteral("Prefixo"));
    // The placeholder shows the prefix used when the field is left empty.
    EditPrefixo->setPlaceholderText(defaultMqttPrefix());
    CheckComandos = new QCheckBox(QStringLiteral("Aceitar comandos remotos"), this);
    CheckComandos->setObjectName(QStringLiteral("CheckComandos"));
    form->addRow(QString(), CheckComandos);

    // The save action runs BotaoGravarClick.
    layOutSettings(*this, form, [this] { BotaoGravarClick(); });
}

// Sets every widget, so nothing from an earlier load survives; focus goes to the host.
void TFormMqtt::load(const MqttSettings& s) {
    EditHost->setText(s.host);
    EditPorta->setValue(s.port);
    EditCliente->setText(s.clientId);
    EditUsuario->setText(s.user);
    EditSenha->setText(s.password);
    EditCa->setText(s.tlsCa);
    EditCert->setText(s.tlsCert);
    EditChave->setText(s.tlsKey);
    EditKeepAlive->setValue(s.keepAlive);
    EditPrefixo->setText(s.prefix);
    CheckComandos->setChecked(s.commands);
    EditHost->setFocus();
}

// Host, client id, file paths and prefix are trimmed; user name and password are not, so spaces in
// them are kept.
MqttSettings TFormMqtt::typed() const {
    MqttSettings s;
    s.host = EditHost->text().trimmed();
    s.port = EditPorta->value();
    s.clientId = EditCliente->text().trimmed();
    s.user = EditUsuario->text();
    s.password = EditSenha->text();
    s.tlsCa = EditCa->text().trimmed();
    s.tlsCert = EditCert->text().trimmed();
    s.tlsKey = EditChave->text().trimmed();
    s.keepAlive = EditKeepAlive->value();
    s.prefix = EditPrefixo->text().trimmed();
    s.commands = CheckComandos->isChecked();
    return s;
}

// On a problem the dialog stays open with what was typed, and the message gets a closing '.'. A
// std::exception from save_ is shown with its text; the dialog closes only after save_ returns.
void TFormMqtt::BotaoGravarClick() {
    const MqttSettings s = typed();
    if (const QString problem = s.problem(); !problem.isEmpty()) {
        message_(this, QStringLiteral("Configuração MQTT não gravada: ") + problem + '.');
        return;
    }
    try {
        save_(s);
    } catch (const std::exception& e) {
        message_(this,
                 QStringLiteral("Configuração MQTT não gravada: ") + QString::fromUtf8(e.what()));
        return;
    }
    close();
}

// The base dialog's button closes on click; that link is replaced by answer() so the check runs
// first. The filter on Edit1 catches Enter.
TSenhaMqtt::TSenhaMqtt(std::function<QString()> password, std::function<void()> granted,
                       TFormMqtt::Message message, QWidget* parent)
    : PasswordDialog({QStringLiteral("Senha do software:"), 0, true},
                     Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint, parent)
    , password_(std::move(password))
    , granted_(std::move(granted))
    , message_(std::move(message)) {
    setObjectName(QStringLiteral("SenhaMqtt"));
    disconnect(Button1, &QPushButton::clicked, this, &QDialog::close);
    connect(Button1, &QPushButton::clicked, this, [this] { answer(); });
    Edit1->installEventFilter(this);
}

// Clearing before showing keeps a reused dialog from holding an earlier attempt.
void TSenhaMqtt::showEvent(QShowEvent* event) {
    Edit1->clear();
    PasswordDialog::showEvent(event);
    Edit1->setFocus();
}

// Both Return and the keypad's Enter answer; returning true stops the key going further.
bool TSenhaMqtt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            answer();
            return true;
        }
    }
    return PasswordDialog::eventFilter(watched, event);
}

// The expected password is fetched at each answer, so a changed software password applies at once.
// The field is cleared and the dialog closed before either callback; the error is parented to
// parentWidget because this dialog is already gone.
void TSenhaMqtt::answer() {
    const bool right = softwarePasswordMatches(Edit1->text(), password_());
    Edit1->clear();
    close();
    if (right)
        granted_();
    else
        message_(parentWidget(), kSenhaIncorreta);
}

} // namespace telvara
