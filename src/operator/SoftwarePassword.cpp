/*
 * Holds the answer of the software password dialog and raises the panel's FormSenhaAberto flag
 * from showing until closing.
 */
#include "operator/SoftwarePassword.h"

#include "core/SoftwarePasswordCheck.h"
#include "operator/CustomPanel.h"

namespace telvara {

SoftwarePassword::SoftwarePassword(CustomPanel& panel, const QString& SenhaSoftware)
    : panel_(panel)
    , SenhaSoftware_(SenhaSoftware) {}

void SoftwarePassword::FormShow() {
    panel_.FormSenhaAberto = true;
    // Each showing starts as not correct, so an earlier right answer does not carry over to
    // abrirAoIniciarAfterClose.
    Correta = false;
}

SoftwarePassword::Answer SoftwarePassword::check(const QString& typed) {
    Correta = softwarePasswordMatches(typed, SenhaSoftware_);
    return {Correta, Correta ? QStringLiteral("Senha CORRETA!") : kSenhaIncorreta};
}

void SoftwarePassword::FormClose() {
    panel_.FormSenhaAberto = false;
}

} // namespace telvara
