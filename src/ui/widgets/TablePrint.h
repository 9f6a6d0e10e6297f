#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QPagedPaintDevice;

namespace telvara {

// A table as it is printed: a title and lines under it (panel, date range, filter) repeated on
// every page, the column headings, the rows, and "Página n de m" at the foot of each page.
struct PrintedTable {
    QString title;
    QStringList headerLines;
    QStringList columns;
    std::vector<QStringList> rows;
};

// Paints the table on a printer or a PDF writer, page after page. Column widths follow the
// longest texts; a cell too long for its column is cut with an ellipsis. Returns the pages.
int printTable(QPagedPaintDevice& device, const PrintedTable& table);

// A PDF in A4 landscape drawn by `print` (which returns the pages drawn, 0 on failure), replacing
// the file only when all of it was written. Returns an empty string on success, else the reason in
// Portuguese, naming the file.
QString savePdf(const QString& path, const QString& title, double sideMarginMm,
                const std::function<int(QPagedPaintDevice&)>& print);

// A PDF of the table in A4 landscape, replacing the file only when all of it was written.
// Returns an empty string on success, else the reason in Portuguese, naming the file.
QString saveTablePdf(const QString& path, const PrintedTable& table);

} // namespace telvara
