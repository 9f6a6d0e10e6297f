/*
 * Turns the rows a report grid currently shows into a table and writes it out. shownTable reads
 * the model through the view, skipping hidden columns, hidden rows and rows whose shown cells are
 * all empty. exportShownCsv and printShown both start from that table and name their file with
 * stampedPath. printShown adds three header lines, one of them the date range found in the rows.
 * It then writes a PDF directly when no printer is installed, or goes through the print dialog.
 */
#include "records/ui/ReportExport.h"

#include "core/LocaleFormats.h"
#include "records/CsvWriter.h"

#include <QDateTime>
#include <QDir>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTableView>

#include <algorithm>
#include <optional>

namespace telvara {

namespace {

// Creates the folder when it is missing and appends the current moment to base. Two calls within
// the same second get the same path.
QString stampedPath(const QString& folder, const QString& base, const QString& suffix) {
    QDir().mkpath(folder);
    return QDir(folder).filePath(
        base + QDateTime::currentDateTime().toString(QStringLiteral("_dd_MM_yy_HH_mm_ss")) +
        suffix);
}

} // namespace

PrintedTable shownTable(const QTableView& grid, const QString& title) {
    PrintedTable t;
    t.title = title;
    const QAbstractItemModel* m = grid.model();
    // With no model, the table holds only the title: no columns and no rows.
    if (!m)
        return t;
    for (int c = 0; c < m->columnCount(); ++c)
        if (!grid.isColumnHidden(c))
            t.columns << m->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < m->rowCount(); ++r) {
        if (grid.isRowHidden(r))
            continue;
        QStringList cells;
        bool any = false;
        for (int c = 0; c < m->columnCount(); ++c) {
            if (grid.isColumnHidden(c))
                continue;
            cells << m->index(r, c).data().toString();
            // A row is kept once any shown cell has text. Rows of the result therefore need not
            // match model rows one to one.
            any = any || !cells.last().isEmpty();
        }
        if (any)
            t.rows.push_back(cells);
    }
    return t;
}

QString exportShownCsv(const QTableView& grid, const QString& folder, const QString& base) {
    const PrintedTable t = shownTable(grid, QString());
    const QString path = stampedPath(folder, base, QStringLiteral(".csv"));
    const QString error =
        saveCsv(path, t.columns, t.rows, CsvWriter::separatorFor(LocaleFormats::fromSystem()));
    if (!error.isEmpty())
        return error;
    return QStringLiteral("Arquivo CSV gravado em %1").arg(QDir::toNativeSeparators(path));
}

QString printShown(QWidget* parent, const QTableView& grid, const QString& title, int dateColumn,
                   const QString& filter, const QString& folder, const QString& base) {
    PrintedTable t = shownTable(grid, title);
    QString range = QStringLiteral("sem registros");
    // With no rows, or with dateColumn outside the shown columns, the range stays "sem registros".
    // The index counts shown columns only.
    if (!t.rows.empty() && dateColumn >= 0 && dateColumn < t.columns.size()) {
        // The ring's rows are in slot order, not in time order.
        const LocaleFormats formats = LocaleFormats::fromSystem();
        std::optional<QDate> first, last;
        // Cells that do not parse as dates are skipped. The earliest and latest parsed dates are
        // kept whatever order the rows are in. If none parse, the range stays "sem registros".
        for (const QStringList& row : t.rows)
            if (const auto d = formats.parseDate(row[dateColumn])) {
                first = first ? std::min(*first, *d) : *d;
                last = last ? std::max(*last, *d) : *d;
            }
        if (first)
            range = *first == *last
                        ? formats.date(*first)
                        : QStringLiteral("%1 a %2").arg(formats.date(*first), formats.date(*last));
    }
    t.headerLines = {QStringLiteral("Telvara - Painel de Controle"),
                     QStringLiteral("Período: %1").arg(range),
                     QStringLiteral("Filtro: %1").arg(filter)};
    const QString path = stampedPath(folder, base, QStringLiteral(".pdf"));
    // With no printer installed, the PDF is written at once to the stamped path and no dialog is
    // shown.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        const QString error = saveTablePdf(path, t);
        if (!error.isEmpty())
            return error;
        return QStringLiteral("Arquivo PDF gravado em %1").arg(QDir::toNativeSeparators(path));
    }
    QPrinter printer(QPrinter::HighResolution);
    // The stamped path is set before the dialog. Afterwards, an empty output name means the job
    // went to a printer rather than to a file, and the message says which.
    printer.setOutputFileName(path);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, parent);
    // A cancelled dialog returns an empty text, meaning there is nothing to tell the operator.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    printTable(printer, t);
    return printer.outputFileName().isEmpty()
               ? QStringLiteral("Relatório enviado para a impressora.")
               : QStringLiteral("Arquivo PDF gravado em %1")
                     .arg(QDir::toNativeSeparators(printer.outputFileName()));
}

} // namespace telvara
