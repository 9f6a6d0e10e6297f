// The command password dialog.
#pragma once

#include "operator/CommandPassword.h"
#include "ui/widgets/PasswordDialog.h"

#include <memory>

class QShowEvent;

namespace telvara {

class TFormPainel;

// Command password dialog: guards a command from the control panel to an output that has a
// command password. Centred on the screen; it closes when another window takes the focus.
class TSenhaComandar : public PasswordDialog {
    Q_OBJECT
public:
    explicit TSenhaComandar(QWidget* parent = nullptr);
    void setPanel(TFormPainel* painel);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void act(CommandPassword::Result (CommandPassword::*step)(const QString&));

    TFormPainel* painel_ = nullptr;
    std::unique_ptr<CommandPassword> rules_;
};

} // namespace telvara
