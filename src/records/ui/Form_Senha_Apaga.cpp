/*
 * Decides whether the event log may be erased. ask() stores a callback and shows the dialog. Each
 * showing resets the result and clears the edit. "Ok", or Enter released anywhere in the dialog,
 * compares the typed text with SenhaSoftware() and closes. The finished signal then hands the
 * result to the stored callback once, because std::exchange empties done_ before calling it.
 */
#include "records/ui/Form_Senha_Apaga.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace telvara {

TForm_Senha_Apaga::TForm_Senha_Apaga(QWidget* parent)
    : PasswordDialog({QStringLiteral("Senha:"), 0, false},
                     Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint, parent) {
    setObjectName(QStringLiteral("Form_Senha_Apaga"));
    setModal(true);
    Edit1->setAccessibleName(QStringLiteral("Senha:"));
    Button1->setAccessibleName(QStringLiteral("Ok"));
    // "Ok" decides before the dialog closes.
    disconnect(Button1, &QPushButton::clicked, this, &QDialog::close);
    connect(Button1, &QPushButton::clicked, this, &TForm_Senha_Apaga::Button1Click);
    // Enter counts wherever it is released, the edit (which keeps its key releases) included.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    // done_ is emptied before the call, so a callback that calls ask() again keeps its new
    // callback, and a later finished signal cannot run the old one twice.
    connect(this, &QDialog::finished, this, [this] {
        if (auto done = std::exchange(done_, nullptr))
            done(apagar_);
    });
}

void TForm_Senha_Apaga::ask(QWidget* owner, std::function<void(bool)> done) {
    // Passing windowFlags() keeps the dialog a window of its own over owner; setParent without
    // flags would turn it into a child widget.
    if (owner != nullptr && parentWidget() != owner)
        setParent(owner, windowFlags());
    done_ = std::move(done);
    show();
}

void TForm_Senha_Apaga::showEvent(QShowEvent* event) {
    // A close key must never leave an earlier showing's right password in place.
    apagar_ = false;
    Edit1->clear();
    PasswordDialog::showEvent(event);
    Edit1->setFocus();
}

bool TForm_Senha_Apaga::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease && isVisible()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            Button1Click();
            // The release is consumed, so neither the watched widget nor its parents handle Enter
            // a second time.
            return true;
        }
    }
    return PasswordDialog::eventFilter(watched, event);
}

void TForm_Senha_Apaga::Button1Click() {
    // With no password source set, the result is false whatever was typed.
    apagar_ = SenhaSoftware && Edit1->text() == SenhaSoftware();
    close();
}

} // namespace telvara
