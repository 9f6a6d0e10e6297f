/*
 * Reads a decimal int, returning nullopt for blank, non-digit or out-of-range text. Plain digits
 * take a copy-free loop; anything else is trimmed, may carry one sign, and then goes to
 * QString::toInt.
 */
#include "core/IntText.h"

namespace telvara {

std::optional<int> toInt(const QString& text) {
    // Serial numbers and counters are plain digits, read for every frame: no copy for them.
    if (const qsizetype n = text.size(); n > 0 && n <= 9) {
        // Nine digits top out at 999999999, below INT_MAX, so this sum cannot overflow.
        int v = 0;
        qsizetype k = 0;
        for (; k < n; ++k) {
            const char16_t c = text[k].unicode();
            if (c < u'0' || c > u'9')
                break;
            v = v * 10 + (c - u'0');
        }
        if (k == n)
            return v;
    }
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    int i = 0;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-'))
        i = 1;
    if (i == t.size())
        return std::nullopt;
    for (int k = i; k < t.size(); ++k)
        if (t[k] < QLatin1Char('0') || t[k] > QLatin1Char('9'))
            return std::nullopt;
    // Text like "9999999999" passes the digit check but overflows int; toInt then clears ok.
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

} // namespace telvara
