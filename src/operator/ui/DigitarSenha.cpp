/*
 * Wires the software password dialog to SoftwarePassword and to the panel's "Abrir ao iniciar"
 * box. setPanel has to come before the dialog is used: until it does, answering does nothing and
 * closing skips the rules.
 */
#include "operator/ui/DigitarSenha.h"

#include "operator/ui/FormPainel.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace telvara {

TDigitarSenha::TDigitarSenha(QWidget* parent)
    : PasswordDialog({QStringLiteral("Senha de acesso:"), 12, true},
                     Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint, parent) {
    setObjectName(QStringLiteral("DigitarSenha"));
    // The button's plain close is replaced, so pressing it answers first.
    disconnect(Button1, &QPushButton::clicked, this, &QDialog::close);
    // The button keeps the dialog open after a wrong password, with the box cleared for another
    // try.
    connect(Button1, &QPushButton::clicked, this, [this] { answer(false); });
    Edit1->installEventFilter(this);
}

void TDigitarSenha::setPanel(TFormPainel* painel) {
    painel_ = painel;
    rules_ = std::make_unique<SoftwarePassword>(painel->logic(), painel->senhaSoftware());
}

void TDigitarSenha::showEvent(QShowEvent* event) {
    if (const QWidget* owner = parentWidget())
        move(owner->geometry().center() - rect().center());
    PasswordDialog::showEvent(event);
    Edit1->clear();
    Edit1->setFocus();
    if (rules_)
        rules_->FormShow();
}

bool TDigitarSenha::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter answers on key release and closes the dialog even after a wrong password.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            answer(true);
    }
    return PasswordDialog::eventFilter(watched, event);
}

void TDigitarSenha::answer(bool closeAfter) {
    if (!rules_)
        return;
    const SoftwarePassword::Answer a = rules_->check(Edit1->text());
    Edit1->clear();
    // The box is unchecked only by the right password.
    painel_->CheckBoxIni->setChecked(!a.correct);
    painel_->showMessage(this, a.message);
    if (a.correct || closeAfter)
        close();
    else
        retypeInEdit();
}

void TDigitarSenha::done(int result) {
    if (rules_) {
        // Closing by any route without the right password checks the box again.
        if (rules_->abrirAoIniciarAfterClose())
            painel_->CheckBoxIni->setChecked(true);
        rules_->FormClose();
    }
    PasswordDialog::done(result);
}

} // namespace telvara
