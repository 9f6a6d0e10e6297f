#pragma once

#include "core/LocaleFormats.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace telvara {

class CommissioningCheckout;

// The checkout's report as an engineer signs it, in the order it is printed: what was checked,
// by whom and when; a summary; one row per output; the inputs seen changing; the signatures.
struct CheckoutReport {
    QString title;
    QString banner; // "VERIFICAÇÃO INTERROMPIDA" for an interrupted checkout, else empty
    std::vector<std::pair<QString, QString>> fields; // label, value
    QStringList summary;
    QStringList outputColumns;
    std::vector<QStringList> outputRows;
    QStringList inputColumns;
    std::vector<QStringList> inputRows;
    QStringList notes;
    QStringList signers;        // "Executante", "Testemunha"
    QStringList signatureLines; // "Nome", "Assinatura", "Data"
};

// The report of a checkout that has ended; `login` is who ran it.
CheckoutReport checkoutReport(const CommissioningCheckout& checkout, const QString& login,
                              const LocaleFormats& formats);

// The same as a CSV file (shared writer): one row per output, then one per input change, each
// with the module, who and when. Empty or the reason in Portuguese.
QString saveCheckoutCsv(const QString& path, const CommissioningCheckout& checkout,
                        const QString& login, const LocaleFormats& formats);

} // namespace telvara
