/*
 * Runs the command password dialog on top of PasswordDialog: each key release in Edit1 and each
 * click of Button1 hands the typed text to a CommandPassword step through act, and any answer but
 * Typing closes the dialog. The steps do nothing until setPanel has built the rules from the
 * panel's logic.
 */
#include "operator/ui/SenhaComandar.h"

#include "operator/ui/FormPainel.h"
#include "ui/widgets/WindowPlacement.h"

#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

namespace telvara {

TSenhaComandar::TSenhaComandar(QWidget* parent)
    : PasswordDialog({QStringLiteral("Senha para comando:"), 12, true},
                     Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                         Qt::WindowCloseButtonHint,
                     parent) {
    setObjectName(QStringLiteral("SenhaComandar"));
    // Button1 no longer closes the dialog by itself; closing waits for the rules' answer in act.
    disconnect(Button1, &QPushButton::clicked, this, &QDialog::close);
    connect(Button1, &QPushButton::clicked, this, [this] { act(&CommandPassword::Button1Click); });
    connect(Button2, &QPushButton::clicked, Edit1, &QLineEdit::clear);
    // Lets eventFilter see every key release in the field.
    Edit1->installEventFilter(this);
}

void TSenhaComandar::setPanel(TFormPainel* painel) {
    painel_ = painel;
    // Each call replaces the rules; the panel is dereferenced, so it must not be null.
    rules_ = std::make_unique<CommandPassword>(painel->logic());
}

void TSenhaComandar::showEvent(QShowEvent* event) {
    centreOnScreenOnce(*this);
    PasswordDialog::showEvent(event);
    Edit1->clear();
    Edit1->setFocus();
    // The field is already empty when FormShow runs, so the rules start from no text.
    if (rules_)
        rules_->FormShow();
}

void TSenhaComandar::changeEvent(QEvent* event) {
    PasswordDialog::changeEvent(event);
    // A visible dialog that loses activation closes, so the guard never sits behind another
    // window.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        close();
}

bool TSenhaComandar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyRelease)
        act(&CommandPassword::Edit1KeyUp);
    return PasswordDialog::eventFilter(watched, event);
}

void TSenhaComandar::act(CommandPassword::Result (CommandPassword::*step)(const QString&)) {
    // Without a panel steps are ignored, and once hidden a late key release or click does not act
    // again.
    if (!rules_ || !isVisible())
        return;
    CommandPassword::Result result = CommandPassword::Result::Typing;
    try {
        result = ((*rules_).*step)(Edit1->text());
    } catch (const std::exception& e) {
        result = CommandPassword::Result::Commanded; // the toggle stands; its event failed
        painel_->showMessage(this, QString::fromUtf8(e.what()));
    }
    // Every result other than Typing closes, including a caught failure.
    if (result != CommandPassword::Result::Typing)
        close();
}

} // namespace telvara
