/*
 * Specialises the password dialog for the software password: at most 12 characters, with "Sair".
 * "Ok" and Enter accept, while "Sair" still only closes, so the result of exec() tells the two
 * apart. typed hands the edit's text back for the caller to compare.
 */
#include "ui/widgets/SoftwarePasswordDialog.h"

#include <QLineEdit>
#include <QPushButton>

namespace telvara {

SoftwarePasswordDialog::SoftwarePasswordDialog(QWidget* parent)
    : PasswordDialog({QStringLiteral("Senha de acesso:"), 12, true},
                     Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint, parent) {
    setObjectName(QStringLiteral("SenhaSoftware"));
    Edit1->setAccessibleName(QStringLiteral("Senha de acesso"));
    // The base class connected "Ok" to close, which reports rejection; that connection is removed
    // before accept is connected, so one click does not do both.
    disconnect(Button1, &QPushButton::clicked, this, &QDialog::close);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Edit1, &QLineEdit::returnPressed, this, &QDialog::accept);
}

QString SoftwarePasswordDialog::typed() const {
    return Edit1->text();
}

} // namespace telvara
