/*
 * Converts between stored pulse codes and the time box text, both ways, using the workstation's
 * decimal separator. pulseSpecFor checks typed text digit by digit and turns it into a code or a
 * message; pulseTimeText rebuilds the box text from a stored code.
 */
#include "operator/PulseTime.h"

#include <QRegularExpression>

namespace telvara {

std::optional<QString> pulseTimeText(const QString& spec, const LocaleFormats& formats) {
    // Static: this pattern does not depend on the separator.
    static const QRegularExpression kSpec(QStringLiteral("^P([CL])([0-9]{2})$"));
    const auto m = kSpec.match(spec);
    if (!m.hasMatch())
        return std::nullopt;
    const int n = m.captured(2).toInt();
    // A whole-second code gives its number, "PL03" gives "3"; a tenths code with no tenths left
    // over gives whole seconds, "PC10" gives "1".
    if (m.captured(1) == QLatin1String("L") || n % 10 == 0)
        return QString::number(m.captured(1) == QLatin1String("L") ? n : n / 10);
    // "PC05" gives "0", the separator and "5", such as "0,5"; "PC15" gives "1,5".
    return QString::number(n / 10) + formats.decimalSeparator + QString::number(n % 10);
}

PulseTimeCheck pulseSpecFor(const QString& text, int maxSeconds, const LocaleFormats& formats) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {{}, QStringLiteral("Insira o tempo de duração do pulso ")};
    // Worked on the digits rather than a double, so that 0,3 is three tenths and not 2.999...
    const QRegularExpression number(
        QStringLiteral("^(-?)([0-9]*)(?:%1([0-9]*))?$")
            .arg(QRegularExpression::escape(QString(formats.decimalSeparator))));
    const auto m = number.match(t);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return {{}, QStringLiteral("'%1' não é um número válido.").arg(t)};
    // A leading minus is refused with the same message as an empty box, so "-0" never becomes a
    // code.
    if (!m.captured(1).isEmpty())
        return {{}, QStringLiteral("Insira o tempo de duração do pulso ")};

    const QString whole = m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2);
    const QString fraction = m.captured(3);
    bool ok = false;
    const qulonglong seconds = whole.toULongLong(&ok);
    if (ok && seconds == 0) {
        // Only the first fraction digit counts: "0,37" gives "PC03", and ",5" reads as "0,5" and
        // gives "PC05".
        const int tenths = fraction.isEmpty() ? 0 : fraction.at(0).digitValue();
        return {QStringLiteral("PC%1").arg(tenths, 2, 10, QLatin1Char('0')), {}};
    }
    // Digits too many for a number are over any limit too.
    if (!ok || seconds > static_cast<qulonglong>(maxSeconds))
        return {{}, QStringLiteral("Tempo máximo = %1 segundos ").arg(maxSeconds)};
    // The fraction is dropped from whole seconds: "2,7" gives "PL02", and "12" with a limit of 5
    // was refused above.
    return {QStringLiteral("PL%1").arg(seconds, 2, 10, QLatin1Char('0')), {}};
}

} // namespace telvara
