/*
 * Lays a PrintedTable out on any paged device and writes such drawings into A4 landscape PDFs.
 * printTable fixes the fonts and works out how many rows fit below the title, header lines and
 * column headings. It then draws page after page, with "Página n de m" at each foot. columnWidths
 * shares the page width in proportion to the measured text. savePdf draws through the caller's
 * function into a QPdfWriter on a QSaveFile and commits only on success. saveTablePdf passes
 * printTable with 12 mm side margins.
 */
#include "ui/widgets/TablePrint.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>

namespace telvara {

namespace {

// Widths in proportion to each column's longest text (heading included), sampled over the first
// rows so a long table is not measured twice.
std::vector<qreal> columnWidths(const QFontMetricsF& metrics, const PrintedTable& table,
                                qreal total) {
    const auto columns = static_cast<size_t>(table.columns.size());
    std::vector<qreal> widths(columns, 0);
    auto measure = [&](const QStringList& cells) {
        for (size_t c = 0; c < columns && c < static_cast<size_t>(cells.size()); ++c)
            widths[c] = std::max(widths[c], metrics.horizontalAdvance(cells[qsizetype(c)]));
    };
    measure(table.columns);
    // Only the first 500 rows are measured; a longer cell further down is elided rather than
    // widening its column.
    const size_t sampled = std::min<size_t>(table.rows.size(), 500);
    for (size_t r = 0; r < sampled; ++r)
        measure(table.rows[r]);
    qreal sum = 0;
    for (qreal& w : widths) {
        // Each width is held between four average characters and half the page, then given one
        // more character as padding. Example, with an average of 6 and a page of 1000: a 10-wide
        // heading becomes 24 + 6 = 30, and an 800-wide text becomes 500 + 6 = 506.
        w = std::clamp(w, metrics.averageCharWidth() * 4, total / 2) + metrics.averageCharWidth();
        sum += w;
    }
    for (qreal& w : widths)
        w = w * total / std::max<qreal>(sum, 1);
    return widths;
}

} // namespace

int printTable(QPagedPaintDevice& device, const PrintedTable& table) {
    QPainter painter(&device);
    // An inactive painter means nothing can be drawn; 0 pages is the value savePdf reads as
    // failure.
    if (!painter.isActive())
        return 0;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(8);
    QFont bold = font;
    bold.setBold(true);
    QFont titleFont = bold;
    titleFont.setPointSizeF(12);

    painter.setFont(font);
    const QFontMetricsF metrics(font, &device);
    const QRectF page = painter.viewport();
    const qreal line = metrics.lineSpacing() * 1.25;
    const qreal titleLine = QFontMetricsF(titleFont, &device).lineSpacing() * 1.4;
    // The title, one line per header line, a half-line gap, and the row of column headings.
    const qreal headerHeight =
        titleLine + line * qreal(table.headerLines.size()) + line * 0.5 + line;
    const qreal footerHeight = line * 1.5;
    const auto perPage =
        std::max<qsizetype>(1, qsizetype((page.height() - headerHeight - footerHeight) / line));
    const auto rows = static_cast<qsizetype>(table.rows.size());
    // Ceiling division, at least one page, so an empty table still prints its headings. Example:
    // 120 rows at 50 a page give (120 + 49) / 50 = 3 pages.
    const int pages = int(std::max<qsizetype>(1, (rows + perPage - 1) / perPage));
    const std::vector<qreal> widths = columnWidths(metrics, table, page.width());

    auto drawCells = [&](const QStringList& cells, qreal y) {
        qreal x = page.left();
        for (size_t c = 0; c < widths.size(); ++c) {
            const QString text = c < size_t(cells.size()) ? cells[qsizetype(c)] : QString();
            const QRectF cell(x, y, widths[c], line);
            // Two units of inner padding on each side; the elision width takes both off, so the
            // text stays inside its cell.
            painter.drawText(cell.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetricsF(painter.font(), &device)
                                 .elidedText(text, Qt::ElideRight, widths[c] - 4));
            x += widths[c];
        }
    };

    for (int p = 0; p < pages; ++p) {
        // The painter opened the first page, so a new page is only started before the second and
        // each later one.
        if (p > 0)
            device.newPage();
        qreal y = page.top();
        painter.setFont(titleFont);
        painter.drawText(QRectF(page.left(), y, page.width(), titleLine),
                         Qt::AlignLeft | Qt::AlignVCenter, table.title);
        y += titleLine;
        painter.setFont(font);
        for (const QString& text : table.headerLines) {
            painter.drawText(QRectF(page.left(), y, page.width(), line),
                             Qt::AlignLeft | Qt::AlignVCenter, text);
            y += line;
        }
        y += line * 0.5;
        painter.setFont(bold);
        drawCells(table.columns, y);
        y += line;
        painter.drawLine(QPointF(page.left(), y), QPointF(page.right(), y));
        painter.setFont(font);
        const qsizetype first = qsizetype(p) * perPage;
        for (qsizetype r = first; r < std::min(rows, first + perPage); ++r) {
            drawCells(table.rows[size_t(r)], y);
            y += line;
        }
        painter.drawText(QRectF(page.left(), page.bottom() - line, page.width(), line),
                         Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("Página %1 de %2").arg(p + 1).arg(pages));
    }
    return pages;
}

QString savePdf(const QString& path, const QString& title, double sideMarginMm,
                const std::function<int(QPagedPaintDevice&)>& print) {
    const QString shown = QDir::toNativeSeparators(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
            .arg(shown, file.errorString());
    {
        // The writer lives in its own scope and is destroyed before the commit, so the PDF is
        // finished before the file is replaced.
        QPdfWriter pdf(&file);
        pdf.setTitle(title);
        pdf.setCreator(QStringLiteral("Telvara - Painel de Controle"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                      QMarginsF(sideMarginMm, 12, sideMarginMm, 12),
                                      QPageLayout::Millimeter));
        pdf.setResolution(300);
        // Returning without commit discards the QSaveFile, so any existing file at path is left as
        // it was.
        if (print(pdf) == 0)
            return QStringLiteral("Não foi possível gravar o arquivo \"%1\"").arg(shown);
    }
    if (!file.commit())
        return QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
            .arg(shown, file.errorString());
    return {};
}

QString saveTablePdf(const QString& path, const PrintedTable& table) {
    return savePdf(path, table.title, 12,
                   [&](QPagedPaintDevice& pdf) { return printTable(pdf, table); });
}

} // namespace telvara
