/*
 * Builds the chained hash of an audit row and the point text its ponto field carries.
 */
#include "audit/AuditEntry.h"

#include <QCryptographicHash>
#include <QStringList>

namespace telvara {

QString auditHash(const QString& previous, qint64 id, const AuditEntry& e) {
    // A separator that no field holds keeps "ab"+"c" apart from "a"+"bc".
    const QString joined = QStringList{previous,
                                       QString::number(id),
                                       e.at.toUTC().toString(Qt::ISODateWithMs),
                                       e.origem,
                                       e.quem,
                                       e.quemDeclarado ? QStringLiteral("1") : QStringLiteral("0"),
                                       e.acao,
                                       e.ponto,
                                       e.detalhe,
                                       e.resultado,
                                       e.motivo}
                               .join(QChar(0x1f));
    // The hex digest is ASCII, so Latin-1 reads it unchanged; each hash feeds the next row's
    // previous, so changing any field or the field order breaks every later link.
    return QString::fromLatin1(
        QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString auditPoint(const QString& serial, const QString& io, const QString& nome) {
    // Serial 12, I/O 3 and name Pump give "12 I/O 3 Pump"; an empty name leaves the trailing space
    // out.
    QString text = QStringLiteral("%1 I/O %2").arg(serial, io);
    if (!nome.isEmpty())
        text += QStringLiteral(" ") + nome;
    return text;
}

} // namespace telvara
