/*
 * Lays a checkout report out on a paged device in two passes of the same Flow class. The first
 * pass has no painter and only measures, to count the pages. The second pass paints with that
 * count known, so each footer can read "Página n de m". Flow keeps a running vertical position on
 * the current page, and every block calls room() before drawing, which starts a new page when the
 * block would pass bottom_. Both passes measure with the same fonts on the same device, so they
 * break pages in the same places. saveCheckoutPdf hands printCheckoutReport to savePdf as its
 * painting callback.
 */
#include "health/ui/CheckoutReportPdf.h"

#include "ui/widgets/TablePrint.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace telvara {

namespace {

// One pass over the report: without a painter it only measures, so that the painting pass knows
// how many pages there will be.
class Flow {
public:
    // mm_ is device pixels per millimetre from the logical DPI; at 1200 dpi that is about 47.2.
    // pages_ is only read by footer(), so the measuring pass passes 0.
    Flow(QPagedPaintDevice& device, QPainter* painter, const CheckoutReport& report, int pages)
        : device_(device)
        , painter_(painter)
        , report_(report)
        , pages_(pages)
        , page_(0, 0, device.width(), device.height())
        , mm_(device.logicalDpiY() / 25.4) {
        text_ = QFont(QStringLiteral("DejaVu Sans"));
        text_.setPointSizeF(8.5);
        bold_ = text_;
        bold_.setBold(true);
        heading_ = bold_;
        heading_.setPointSizeF(10.5);
        title_ = bold_;
        title_.setPointSizeF(14);
        small_ = text_;
        small_.setPointSizeF(7.5);
        // A line is the text font's spacing plus 35%. bottom_ keeps 1.6 lines clear at the foot
        // for the footer, which sits one line above page_.bottom().
        line_ = metrics(text_).lineSpacing() * 1.35;
        bottom_ = page_.bottom() - line_ * 1.6;
        y_ = page_.top();
    }

    // pageNumber_ starts at 1 and grows with each newPage, so the measuring pass returns the total
    // page count. newPage paints the footer of the page it leaves, so the last page's footer comes
    // from the final footer() call.
    int run() {
        paragraph(report_.title, title_, 1.5);
        if (!report_.banner.isEmpty())
            banner();
        fields();
        section(QStringLiteral("Resumo"));
        for (const QString& s : report_.summary)
            paragraph(s, text_);
        section(QStringLiteral("Saídas"));
        table(report_.outputColumns, report_.outputRows);
        section(QStringLiteral("Entradas que mudaram"));
        if (report_.inputRows.empty())
            paragraph(QStringLiteral("Nenhuma entrada mudou durante a verificação."), text_);
        else
            table(report_.inputColumns, report_.inputRows);
        y_ += line_ * 0.5;
        for (const QString& n : report_.notes)
            paragraph(n, small_);
        signatures();
        footer();
        return pageNumber_;
    }

private:
    // Measuring against the device gives sizes in the same pixels the painter draws in.
    QFontMetricsF metrics(const QFont& f) const { return QFontMetricsF(f, &device_); }

    // The rectangle is made very tall so the wrapped height is never cut short; only the width
    // limits the text.
    qreal textHeight(const QString& text, const QFont& f, qreal width) const {
        return metrics(f)
            .boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignLeft, text)
            .height();
    }

    // The device only gets a new page when painting, so the measuring pass adds no pages to it.
    // The page number and y_ move in both passes, which keeps the two passes in step.
    void newPage() {
        footer();
        if (painter_)
            device_.newPage();
        ++pageNumber_;
        y_ = page_.top();
    }
    // Keeps `height` on this page, or starts the next one.
    void room(qreal height) {
        // The y_ > page_.top() test lets a block taller than a page draw at the top of a fresh
        // page instead of asking for new pages without end.
        if (y_ + height > bottom_ && y_ > page_.top())
            newPage();
    }

    void footer() {
        if (!painter_)
            return;
        painter_->setFont(small_);
        painter_->setPen(Qt::black);
        const QRectF foot(page_.left(), page_.bottom() - line_, page_.width(), line_);
        painter_->drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
                           QStringLiteral("Telvara - Painel de Controle - ") + report_.title);
        painter_->drawText(foot, Qt::AlignRight | Qt::AlignVCenter,
                           QStringLiteral("Página %1 de %2").arg(pageNumber_).arg(pages_));
    }

    // The height is at least one line. `after` counts lines past the text: the title's 1.5 adds
    // half a line below it, and 1.0 adds nothing.
    void paragraph(const QString& text, const QFont& font, qreal after = 1.0) {
        const qreal h = std::max(textHeight(text, font, page_.width()), line_);
        room(h);
        if (painter_) {
            painter_->setFont(font);
            painter_->setPen(Qt::black);
            painter_->drawText(QRectF(page_.left(), y_, page_.width(), h),
                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        y_ += h + (after - 1.0) * line_;
    }

    void section(const QString& text) {
        // Six tenths of a line of space above every heading.
        y_ += line_ * 0.6;
        // A heading never ends a page alone.
        room(line_ * 3);
        paragraph(text, heading_, 1.1);
    }

    void banner() {
        // The box is 1.8 title lines tall with a 0.6 mm border, and half a line follows it.
        const qreal h = metrics(title_).lineSpacing() * 1.8;
        room(h);
        if (painter_) {
            const QRectF box(page_.left(), y_, page_.width(), h);
            QPen pen(QColor(0xB0, 0x00, 0x20));
            pen.setWidthF(0.6 * mm_);
            painter_->setPen(pen);
            painter_->setBrush(Qt::NoBrush);
            painter_->drawRect(box);
            painter_->setFont(title_);
            painter_->drawText(box, Qt::AlignCenter, report_.banner);
        }
        y_ += h + line_ * 0.5;
    }

    void fields() {
        // Two label-value pairs to a line.
        const qreal half = page_.width() / 2;
        // One label width is shared by every pair so the values line up: the widest bold name with
        // its colon, plus 2 mm. Even-indexed fields go in the left half and odd ones in the right,
        // so five fields take three lines.
        qreal label = 0;
        for (const auto& [name, value] : report_.fields)
            label = std::max(label, metrics(bold_).horizontalAdvance(name + QStringLiteral(":")));
        label += 2 * mm_;
        for (std::size_t i = 0; i < report_.fields.size(); i += 2) {
            room(line_);
            for (std::size_t k = i; k < std::min(i + 2, report_.fields.size()); ++k) {
                const qreal x = page_.left() + half * qreal(k - i);
                // The measuring pass skips the drawing but still reserves room and advances y_.
                if (!painter_)
                    continue;
                painter_->setPen(Qt::black);
                painter_->setFont(bold_);
                painter_->drawText(QRectF(x, y_, label, line_), Qt::AlignLeft | Qt::AlignVCenter,
                                   report_.fields[k].first + QStringLiteral(":"));
                painter_->setFont(text_);
                painter_->drawText(QRectF(x + label, y_, half - label, line_),
                                   Qt::AlignLeft | Qt::AlignVCenter, report_.fields[k].second);
            }
            y_ += line_;
        }
    }

    // Widths in proportion to each column's longest text; a heading may take two lines, so it
    // counts by its longest word.
    std::vector<qreal> widths(const QStringList& columns,
                              const std::vector<QStringList>& rows) const {
        const QFontMetricsF plain = metrics(text_), strong = metrics(bold_);
        // Each raw width is the widest of the heading's words in bold and the column's cells in
        // plain, plus 3 mm, then scaled to the page. Raw widths 20, 60 and 20 become 20%, 60% and
        // 20% of the page width. max(sum, 1) keeps the division defined when there are no columns.
        std::vector<qreal> w(static_cast<std::size_t>(columns.size()), 0);
        for (qsizetype c = 0; c < columns.size(); ++c) {
            qreal& width = w[static_cast<std::size_t>(c)];
            for (const QString& word : columns[c].split(' '))
                width = std::max(width, strong.horizontalAdvance(word));
            for (const QStringList& row : rows)
                if (c < row.size())
                    width = std::max(width, plain.horizontalAdvance(row[c]));
            width += 3 * mm_;
        }
        qreal sum = 0;
        for (qreal v : w)
            sum += v;
        for (qreal& v : w)
            v = v * page_.width() / std::max<qreal>(sum, 1);
        return w;
    }

    void cells(const QStringList& texts, const std::vector<qreal>& w, qreal h, const QFont& font,
               bool header) {
        if (!painter_)
            return;
        qreal x = page_.left();
        if (header) {
            painter_->setPen(Qt::NoPen);
            painter_->setBrush(QColor(0xE6, 0xE6, 0xE6));
            painter_->drawRect(QRectF(page_.left(), y_, page_.width(), h));
            painter_->setBrush(Qt::NoBrush);
        }
        for (std::size_t c = 0; c < w.size(); ++c) {
            // A row shorter than the headings gets empty trailing cells.
            const QString text = c < std::size_t(texts.size()) ? texts[qsizetype(c)] : QString();
            // What needs the engineer's eye stands out in any print.
            const bool fault = !header && (text == QStringLiteral("sem retorno") ||
                                           text == QStringLiteral("FALHOU") ||
                                           text == QStringLiteral("não conferida"));
            QFont f = font;
            f.setBold(header || fault);
            painter_->setFont(f);
            painter_->setPen(fault ? QColor(0xB0, 0x00, 0x20) : QColor(Qt::black));
            // The text sits 0.75 mm in from the left edge and 0.5 mm in from the right. Body cells
            // are cut to one line with an ellipsis. Headings wrap instead, since headerHeight was
            // sized for them.
            const QRectF cell = QRectF(x, y_, w[c], h).adjusted(1.5 * mm_ / 2, 0, -mm_ / 2, 0);
            painter_->drawText(cell, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter,
                               header ? text
                                      : metrics(f).elidedText(text, Qt::ElideRight, cell.width()));
            x += w[c];
        }
        QPen rule(QColor(0x99, 0x99, 0x99));
        rule.setWidthF(0.15 * mm_);
        painter_->setPen(rule);
        // A thin rule under each row, along its bottom edge.
        painter_->drawLine(QPointF(page_.left(), y_ + h), QPointF(page_.right(), y_ + h));
    }

    void table(const QStringList& columns, const std::vector<QStringList>& rows) {
        const std::vector<qreal> w = widths(columns, rows);
        // The header height is the tallest heading wrapped at its column width less 2 mm, plus
        // 0.35 of a line, and never below one line.
        qreal headerHeight = line_;
        for (qsizetype c = 0; c < columns.size(); ++c)
            headerHeight =
                std::max(headerHeight,
                         textHeight(columns[c], bold_, w[static_cast<std::size_t>(c)] - 2 * mm_) +
                             0.35 * line_);
        // The headings and the first row together.
        room(headerHeight + line_);
        cells(columns, w, headerHeight, bold_, true);
        y_ += headerHeight;
        for (const QStringList& row : rows) {
            // Each row is checked before it is drawn. A row that would pass bottom_ starts a new
            // page that repeats the headings.
            if (y_ + line_ > bottom_) {
                newPage();
                cells(columns, w, headerHeight, bold_, true);
                y_ += headerHeight;
            }
            cells(row, w, line_, text_, false);
            y_ += line_;
        }
    }

    void signatures() {
        const qreal gap = 9 * mm_;
        // The signature block is 2.5 lines, plus 9 mm for each signature line, plus half a line.
        // room() reserves all of it so the block is never split across pages.
        const qreal height = line_ * 2.5 + gap * qreal(report_.signatureLines.size()) + line_ * 0.5;
        y_ += line_;
        room(height);
        // With no signers, n is still 1, so the column width stays defined and the space is still
        // reserved.
        const qsizetype n = std::max<qsizetype>(1, report_.signers.size());
        const qreal column = page_.width() / qreal(n);
        const qreal label = 28 * mm_;
        // Testing painter_ in the loop condition leaves the measuring pass with only the y_
        // advance.
        for (qsizetype s = 0; s < report_.signers.size() && painter_; ++s) {
            const qreal x = page_.left() + column * qreal(s);
            painter_->setPen(Qt::black);
            painter_->setFont(heading_);
            painter_->drawText(QRectF(x, y_, column, line_ * 1.4), Qt::AlignLeft | Qt::AlignVCenter,
                               report_.signers[s]);
            qreal y = y_ + line_ * 1.4;
            for (const QString& what : report_.signatureLines) {
                y += gap;
                painter_->setFont(text_);
                painter_->drawText(QRectF(x, y - line_, label, line_),
                                   Qt::AlignLeft | Qt::AlignBottom, what + QStringLiteral(":"));
                QPen pen(Qt::black);
                pen.setWidthF(0.2 * mm_);
                painter_->setPen(pen);
                // Each rule starts after a 28 mm label and stops 10 mm short of the next signer's
                // column.
                painter_->drawLine(QPointF(x + label, y), QPointF(x + column - 10 * mm_, y));
            }
        }
        y_ += height;
    }

    QPagedPaintDevice& device_;
    QPainter* painter_;
    const CheckoutReport& report_;
    int pages_;
    int pageNumber_ = 1;
    QRectF page_;
    qreal mm_;
    QFont text_, bold_, heading_, title_, small_;
    qreal line_ = 0, bottom_ = 0, y_ = 0;
};

} // namespace

// The measuring pass comes first. If the painter cannot begin on the device, the result is 0 pages
// and nothing is painted.
int printCheckoutReport(QPagedPaintDevice& device, const CheckoutReport& report) {
    const int pages = Flow(device, nullptr, report, 0).run();
    QPainter painter(&device);
    if (!painter.isActive())
        return 0;
    return Flow(device, &painter, report, pages).run();
}

// The file handling is savePdf's; this supplies the title and the painting.
QString saveCheckoutPdf(const QString& path, const CheckoutReport& report) {
    return savePdf(path, report.title, 15,
                   [&](QPagedPaintDevice& pdf) { return printCheckoutReport(pdf, report); });
}

} // namespace telvara
