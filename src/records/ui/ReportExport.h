#pragma once

#include "ui/widgets/TablePrint.h"

#include <QString>
#include <QStringList>

class QTableView;
class QWidget;

namespace telvara {

// The rows a report grid shows, as they read there: its column headings and every row that is
// not hidden and holds any text, in the grid's order.
PrintedTable shownTable(const QTableView& grid, const QString& title);

// "Exportar CSV" of a report window: the grid's shown rows into `<folder>/<base>_<moment>.csv`
// with the workstation's separator. Returns what to tell the operator.
QString exportShownCsv(const QTableView& grid, const QString& folder, const QString& base);

// "Imprimir / PDF": with a printer installed, the print dialog (its PDF file already named);
// without one, the PDF is written into `<folder>/<base>_<moment>.pdf`. The header lines say
// the panel, the date range of the rows (from the column `dateColumn`) and the filter. Returns
// what to tell the operator; empty when the dialog was cancelled.
QString printShown(QWidget* parent, const QTableView& grid, const QString& title, int dateColumn,
                   const QString& filter, const QString& folder, const QString& base);

} // namespace telvara
