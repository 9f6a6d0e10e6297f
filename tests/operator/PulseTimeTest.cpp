/*
 * Checks the conversion between typed pulse times and stored pulse codes. Below one second the
 * code is PC with the tenths in two digits; from one second up it is PL with whole seconds. So 0,5
 * becomes PC05 and 10,5 becomes PL10, and pulseTimeText reads a code back in the workstation's
 * decimal format.
 */
#include "operator/PulseTime.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace telvara {
namespace {

const QString kEnterTime = QStringLiteral("Insira o tempo de duração do pulso ");

TEST(PulseTimeTest, TypedTimesBecomePulseCodesOrAreRefused) {
    struct Case {
        const char* typed;
        int maxSeconds; // 5 for an existing record, 10 for a new one
        const char* spec;
        QString message;
    };
    // The limit is compared in whole seconds, so 5,9 passes a 5 s limit as PL05 and 10,5 passes a
    // 10 s limit as PL10. An over-long number gives the limit message, while empty, blank or
    // negative text asks for a time.
    const Case cases[] = {
        {"0,5", 5, "PC05", {}},
        {"0,55", 5, "PC05", {}}, // truncated, not rounded
        {",3", 5, "PC03", {}},
        {"0", 5, "PC00", {}},
        {"1,9", 5, "PL01", {}},
        {"5,9", 5, "PL05", {}},
        {"6", 5, "", QStringLiteral("Tempo máximo = 5 segundos ")},
        {"6", 10, "PL06", {}},
        {"10,5", 10, "PL10", {}},
        {"11", 10, "", QStringLiteral("Tempo máximo = 10 segundos ")},
        {"99999999999999999999999", 10, "", QStringLiteral("Tempo máximo = 10 segundos ")},
        {"", 5, "", kEnterTime},
        {"  ", 10, "", kEnterTime},
        {"-1", 5, "", kEnterTime},
        {"-0,5", 10, "", kEnterTime},
        {"abc", 5, "", QStringLiteral("'abc' não é um número válido.")},
        {"0.5", 10, "", QStringLiteral("'0.5' não é um número válido.")}, // not this locale's
        {"1,2,3", 10, "", QStringLiteral("'1,2,3' não é um número válido.")},
        {",", 10, "", QStringLiteral("',' não é um número válido.")},
        {"1e3", 10, "", QStringLiteral("'1e3' não é um número válido.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const PulseTimeCheck got =
            pulseSpecFor(QString::fromUtf8(c.typed), c.maxSeconds, LocaleFormats::brazilian());
        EXPECT_EQ(QLatin1String(c.spec), got.spec);
        EXPECT_EQ(c.message, got.message);
    }
}

TEST(PulseTimeTest, AFullStopWorkstationReadsItsOwnSeparator) {
    LocaleFormats dot;
    dot.decimalSeparator = QLatin1Char('.');
    // The separator comes from LocaleFormats in both directions, so a comma is refused here.
    EXPECT_EQ(QStringLiteral("PC05"), pulseSpecFor(QStringLiteral("0.5"), 5, dot).spec);
    EXPECT_FALSE(pulseSpecFor(QStringLiteral("0,5"), 5, dot).message.isEmpty());
    EXPECT_EQ(QStringLiteral("0.5"), pulseTimeText(QStringLiteral("PC05"), dot));
}

TEST(PulseTimeTest, StoredPulseCodesShowInTheWorkstationFormat) {
    struct Case {
        const char* stored;
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {"PC05", QStringLiteral("0,5")},
        {"PC10", QStringLiteral("1")},
        {"PC00", QStringLiteral("0")},
        {"PC99", QStringLiteral("9,9")},
        {"PL03", QStringLiteral("3")},
        {"PL10", QStringLiteral("10")},
        {"", std::nullopt},
        {"PC5", std::nullopt},
        {"PC055", std::nullopt},
        {"PX05", std::nullopt},
        {"PCa5", std::nullopt},
        {"XC05", std::nullopt},
        {"SOM", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(c.shown, pulseTimeText(QLatin1String(c.stored), LocaleFormats::brazilian()));
    }
}

} // namespace
} // namespace telvara
