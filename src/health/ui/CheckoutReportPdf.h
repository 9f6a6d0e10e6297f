#pragma once

#include "health/CheckoutReport.h"

#include <QString>

class QPagedPaintDevice;

namespace telvara {

// Paints the checkout's report page after page: the title, "VERIFICAÇÃO INTERROMPIDA" in a box
// when it was interrupted, the module and who and when, the summary, the outputs' table (its
// headings again on each new page), the inputs' table, the notes and the signature lines of the
// executor and the witness, kept together; "Página n de m" at the foot of every page. Returns
// the pages.
int printCheckoutReport(QPagedPaintDevice& device, const CheckoutReport& report);

// The report as a PDF in A4 landscape, replacing the file only when all of it was written.
// Empty on success, else the reason in Portuguese, naming the file.
QString saveCheckoutPdf(const QString& path, const CheckoutReport& report);

} // namespace telvara
