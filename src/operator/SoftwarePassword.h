#pragma once

#include <QString>

namespace telvara {

class CustomPanel;

// The rules of the software password dialog TDigitarSenha, which guards clearing "Abrir ao
// iniciar" on the custom control panel.
class SoftwarePassword {
public:
    SoftwarePassword(CustomPanel& panel, const QString& SenhaSoftware);

    void FormShow();
    struct Answer {
        bool correct;
        QString message;
    };
    // "Ok" or Enter: compares the typed text with the software password. "Abrir ao iniciar" is
    // then checked unless the answer is correct.
    Answer check(const QString& typed);
    // Closing: "Abrir ao iniciar" stays cleared only when the right password was given.
    bool abrirAoIniciarAfterClose() const { return !Correta; }
    void FormClose();

    bool Correta = false;

private:
    CustomPanel& panel_;
    const QString& SenhaSoftware_;
};

} // namespace telvara
