/*
 * A chart view that keeps its own shown time span (from_ to to_, in milliseconds) and turns wheel,
 * drag, box and arrow-key input into new spans, announced through spanChanged instead of being
 * applied to the series. timeAt maps a view x through the plot area to a time, and the wheel zoom,
 * the box zoom and the cursor line all rely on it. A press opens either a pan (right or middle
 * button, remembering the span at the press) or a box (left button inside the plot); moves update
 * whichever is open, and any release closes both. A dashed scene line follows the pointer and
 * emits cursorMoved with its time; picture hides it while grabbing.
 */
#include "history/ui/TrendChartView.h"

#include <QGraphicsLineItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace telvara {

namespace {
// The narrowest span a zoom reaches: below a second the samples are far apart anyway.
constexpr qint64 kMinSpanMs = 1000;
} // namespace

TrendChartView::TrendChartView(QChart* chart, QWidget* parent)
    : QChartView(chart, parent) {
    setMouseTracking(true);
    viewport()->setMouseTracking(true); // the cursor reads without a button held
    setFocusPolicy(Qt::StrongFocus);
    setRenderHint(QPainter::Antialiasing);
    // The box is drawn here and the time taken from it on release, so that the window asks the
    // database for the new span instead of stretching the points it has.
    setRubberBand(QChartView::NoRubberBand);
    cursor_ = new QGraphicsLineItem;
    cursor_->setPen(QPen(QColor(80, 80, 80), 1, Qt::DashLine));
    cursor_->setZValue(1000);
    cursor_->hide();
    chart->scene()->addItem(cursor_);
    band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
}

void TrendChartView::setTimeSpan(qint64 fromMs, qint64 toMs) {
    from_ = fromMs;
    // to_ is kept at least one millisecond after from_, so the span is never zero or negative:
    // setTimeSpan(5000, 5000) stores 5000 to 5001.
    to_ = std::max(toMs, fromMs + 1);
}

std::optional<qint64> TrendChartView::timeAt(int x) const {
    const QRectF plot = chart()->plotArea();
    // Only the scene x is compared with the plot area; the y of the point plays no part.
    const QPointF scenePos = mapToScene(QPoint(x, 0));
    if (plot.width() <= 0 || scenePos.x() < plot.left() || scenePos.x() > plot.right())
        return std::nullopt;
    // Example: a plot 100 wide starting at scene x 50, span 0 to 60000, and an x that maps to
    // scene 75 give part 0.25 and time 15000.
    const double part = (scenePos.x() - plot.left()) / plot.width();
    return from_ + static_cast<qint64>(part * static_cast<double>(to_ - from_));
}

void TrendChartView::wheelEvent(QWheelEvent* event) {
    const auto at = timeAt(static_cast<int>(event->position().x()));
    // A standard wheel notch reports 120; a smaller delta gives 0 steps, and the event is ignored
    // so it can go on to the parent.
    const int steps = event->angleDelta().y() / 120;
    if (!at || steps == 0) {
        event->ignore();
        return;
    }
    // Example: a span of 10000 with the pointer 2500 from its left edge becomes 2000 and 6000 on
    // either side (span 8000), so the time under the pointer stays put; a backward notch (steps
    // -1) gives a factor of 1.25 and zooms out.
    const double factor = std::pow(0.8, steps); // a notch forward shows 80 % of the span
    const double left = static_cast<double>(*at - from_) * factor;
    const double right = static_cast<double>(to_ - *at) * factor;
    // A zoom below kMinSpanMs leaves the span as it is and emits nothing.
    if (left + right < kMinSpanMs)
        return;
    from_ = *at - static_cast<qint64>(left);
    to_ = *at + static_cast<qint64>(right);
    emit spanChanged(from_, to_);
    event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        // The span at the press is kept so that each move offsets it from the press point, instead
        // of adding up the rounding of every move.
        panFrom_ = x;
        panFromMs_ = from_;
        panToMs_ = to_;
    } else if (event->button() == Qt::LeftButton && timeAt(x)) {
        boxFrom_ = x;
        const QRect plot = mapFromScene(chart()->plotArea()).boundingRect();
        // The band starts zero pixels wide and covers the full plot height.
        band_->setGeometry(QRect(x, plot.top(), 0, plot.height()));
        band_->show();
    }
    event->accept();
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    if (panFrom_) {
        const QRectF plot = chart()->plotArea();
        if (plot.width() > 0) {
            // Example: a span of 60000 over a plot 600 wide gives 100 ms per pixel, so dragging 30
            // pixels to the right shifts the span by -3000, showing earlier time.
            const double msPerPixel = static_cast<double>(panToMs_ - panFromMs_) / plot.width();
            const auto by = static_cast<qint64>((*panFrom_ - x) * msPerPixel);
            from_ = panFromMs_ + by;
            to_ = panToMs_ + by;
            emit spanChanged(from_, to_);
        }
    }
    if (boxFrom_) {
        const QRect plot = mapFromScene(chart()->plotArea()).boundingRect();
        // Intersecting with the plot keeps the band inside the plot when the pointer leaves it.
        band_->setGeometry(QRect(QPoint(std::min(*boxFrom_, x), plot.top()),
                                 QPoint(std::max(*boxFrom_, x), plot.bottom()))
                               .intersected(plot));
    }
    moveCursorLine(x);
    event->accept();
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    if (boxFrom_ && event->button() == Qt::LeftButton) {
        const QRectF plot = chart()->plotArea();
        // The release x is clamped to the plot's left and right edges, so that a release past the
        // plot still zooms up to the edge instead of timeAt giving nullopt.
        const int clamped = static_cast<int>(std::clamp<double>(x, mapFromScene(plot.topLeft()).x(),
                                                                mapFromScene(plot.topRight()).x()));
        const auto a = timeAt(std::min(*boxFrom_, clamped));
        const auto b = timeAt(std::max(*boxFrom_, clamped));
        // A click, or a box a few pixels wide, is no zoom.
        if (a && b && std::abs(clamped - *boxFrom_) >= 4 && *b - *a >= kMinSpanMs) {
            from_ = *a;
            to_ = *b;
            emit spanChanged(from_, to_);
        }
    }
    // Every release, of any button, ends both a box and a pan.
    band_->hide();
    boxFrom_.reset();
    panFrom_.reset();
    event->accept();
}

void TrendChartView::keyPressEvent(QKeyEvent* event) {
    // Arrow keys shift by a tenth of the span; below 10 ms the tenth is 0 and pan emits the same
    // span again.
    const qint64 tenth = (to_ - from_) / 10;
    if (event->key() == Qt::Key_Left)
        pan(-tenth);
    else if (event->key() == Qt::Key_Right)
        pan(tenth);
    else
        QChartView::keyPressEvent(event);
}

void TrendChartView::pan(qint64 byMs) {
    from_ += byMs;
    to_ += byMs;
    emit spanChanged(from_, to_);
}

QPixmap TrendChartView::picture() {
    const bool shown = cursor_->isVisible();
    // The line is hidden during the grab and then set back to its earlier visibility, so a hidden
    // line stays hidden.
    cursor_->hide();
    const QPixmap p = grab();
    cursor_->setVisible(shown);
    return p;
}

void TrendChartView::readCursorAgain() {
    if (cursorX_)
        moveCursorLine(*cursorX_);
}

void TrendChartView::moveCursorLine(int x) {
    const auto at = timeAt(x);
    if (!at) {
        cursor_->hide();
        cursorX_.reset();
        return;
    }
    // The x is remembered so that readCursorAgain can place the line again after the span changes.
    cursorX_ = x;
    const QRectF plot = chart()->plotArea();
    const double sx = mapToScene(QPoint(x, 0)).x();
    cursor_->setLine(sx, plot.top(), sx, plot.bottom());
    cursor_->show();
    emit cursorMoved(*at);
}

} // namespace telvara
