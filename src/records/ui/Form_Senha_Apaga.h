// The erase password dialog.
#pragma once

#include "ui/widgets/PasswordDialog.h"

#include <QString>

#include <functional>

class QEvent;
class QShowEvent;

namespace telvara {

// Erase password dialog: shown modally by "Apagar" of the event report window and centred on it.
// It is left only with "Ok" or Enter (Escape counts as a wrong password) and shows no message.
class TForm_Senha_Apaga : public PasswordDialog {
    Q_OBJECT
public:
    explicit TForm_Senha_Apaga(QWidget* parent = nullptr);

    // The software password, read at each "Ok" or Enter.
    std::function<QString()> SenhaSoftware;

    // Shows the dialog modally over owner, which becomes its parent; `done` gets the result
    // when it closes: true only after the right password in this showing.
    void ask(QWidget* owner, std::function<void(bool)> done);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Button1Click();

    bool apagar_ = false;
    std::function<void(bool)> done_;
};

} // namespace telvara
