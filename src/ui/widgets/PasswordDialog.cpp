/*
 * Builds the look the password dialogs share: a bold label bound to a masked line edit, then "Ok"
 * and an optional "Sair" centred beneath them. Both buttons close the dialog by default, so a
 * subclass can disconnect that and wire its own result. retypeInEdit brings a dialog that is still
 * visible back to the front, with its edit focused and its text selected.
 */
#include "ui/widgets/PasswordDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace telvara {

PasswordDialog::PasswordDialog(const Look& look, Qt::WindowFlags flags, QWidget* parent)
    : QDialog(parent, flags) {
    setWindowTitle(QStringLiteral("SENHA"));
    setFixedSize(222, 184);

    Label1 = new QLabel(look.label, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont labelFont = Label1->font();
    labelFont.setBold(true);
    Label1->setFont(labelFont);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEchoMode(QLineEdit::Password);
    // With a maxLength of 0 the edit keeps QLineEdit's own default limit.
    if (look.maxLength > 0)
        Edit1->setMaxLength(look.maxLength);
    Label1->setBuddy(Edit1); // the edit is found by its label's text

    // Enter is the dialogs' own business (key release on the edit), not a default button's.
    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // With autoDefault off, the button cannot become the dialog's default and swallow Enter, which
    // each dialog handles on the edit itself.
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QDialog::close);
    if (look.withSair) {
        Button2 = new QPushButton(QStringLiteral("Sair"), this);
        Button2->setObjectName(QStringLiteral("Button2"));
        Button2->setAutoDefault(false);
        connect(Button2, &QPushButton::clicked, this, &QDialog::close);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    if (Button2 != nullptr)
        buttons->addWidget(Button2);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 24, 20, 20);
    layout->addWidget(Label1);
    layout->addWidget(Edit1);
    layout->addStretch();
    layout->addLayout(buttons);
}

void PasswordDialog::retypeInEdit() {
    // A dialog that is already hidden is left alone, so a late call cannot raise or refocus a
    // window the operator has closed.
    if (!isVisible())
        return;
    activateWindow();
    Edit1->setFocus(Qt::OtherFocusReason);
    Edit1->selectAll();
}

} // namespace telvara
