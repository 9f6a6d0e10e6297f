/*
 * Builds the erase password dialog: a PasswordDialog with a "Senha:" prompt and a title bar
 * without buttons.
 */
#include "operator/ui/Form_Senha_Apaga.h"

namespace telvara {

TForm_Senha_Apaga::TForm_Senha_Apaga(QWidget* parent)
    : PasswordDialog({QStringLiteral("Senha:"), 0, false},
                     Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint, parent) {
    setObjectName(QStringLiteral("Form_Senha_Apaga"));
}

} // namespace telvara
