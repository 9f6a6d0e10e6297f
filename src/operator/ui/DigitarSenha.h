// The software password dialog.
#pragma once

#include "operator/SoftwarePassword.h"
#include "ui/widgets/PasswordDialog.h"

#include <memory>

namespace telvara {

class TFormPainel;

// Software password dialog: guards clearing "Abrir ao iniciar" on the control panel. Give it the
// main window as parent, so it is centred on it.
class TDigitarSenha : public PasswordDialog {
    Q_OBJECT
public:
    explicit TDigitarSenha(QWidget* parent = nullptr);
    void setPanel(TFormPainel* painel);

    void done(int result) override; // every way of closing passes here

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(bool closeAfter);

    TFormPainel* painel_ = nullptr;
    std::unique_ptr<SoftwarePassword> rules_;
};

} // namespace telvara
