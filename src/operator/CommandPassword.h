#pragma once

#include <QString>

namespace telvara {

class CustomPanel;

// The rules of the command password dialog TSenhaComandar, for the output the panel clicked last.
// It keeps the key of that row: after a reset or a re-registration the row may hold another
// point, which must never be switched in its place.
class CommandPassword {
public:
    explicit CommandPassword(CustomPanel& panel);

    // Takes the row (Linha_comandada) and its key from the panel.
    void FormShow();

    enum class Result {
        Typing,       // nothing happens; the dialog stays open
        Commanded,    // the command was carried out; close
        Wrong,        // after the message "Senha incorreta!"; close
        NotConnected, // the row no longer holds the point, or its module is gone; close
    };
    // Any key released: the command goes out as soon as the text equals the password.
    Result Edit1KeyUp(const QString& typed);
    // "Ok": a different text is a wrong password.
    Result Button1Click(const QString& typed);

    int row() const { return row_; }

private:
    Result attempt(const QString& typed, bool final);

    CustomPanel& panel_;
    int row_ = -1;
    QString key_;
};

} // namespace telvara
