#pragma once

#include "ui/widgets/PasswordDialog.h"

namespace telvara {

// The software password asked before a protected setting changes: "Ok" or Enter accepts, "Sair"
// does not; the caller compares what was typed.
class SoftwarePasswordDialog : public PasswordDialog {
    Q_OBJECT
public:
    explicit SoftwarePasswordDialog(QWidget* parent = nullptr);
    QString typed() const;
};

} // namespace telvara
