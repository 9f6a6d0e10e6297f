#include "core/HostName.h"

#include <QRegularExpression>

namespace telvara {

QString hostProblem(const QString& host) {
    // A name or an address as the clients look it up: no blank, no shell or URL character.
    static const QRegularExpression kHost(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.:-]*[A-Za-z0-9])?$"));
    if (host.isEmpty() || (host.size() <= 253 && kHost.match(host).hasMatch()))
        return {};
    return QStringLiteral("endereço inválido \"%1\": use um endereço IP ou um nome de máquina")
        .arg(host);
}

} // namespace telvara
