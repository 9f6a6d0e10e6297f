/*
 * Draws the banner's alarm bell and the count beside it, and turns a left-button release over it
 * into clicked(). setCount stores the number, puts it in the accessible name and schedules a
 * repaint. paintEvent then reads count_: above zero it draws a red box with white ink; at zero or
 * below it draws a yellow bell and grey text with no box.
 */
#include "alarms/ui/AlarmBell.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace telvara {

AlarmBell::AlarmBell(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ImageAlarmes"));
    // The size is fixed at the hint, 92 by 44, so while it stays fixed, paintEvent's scale works
    // out to 44 / 44 = 1.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Alarmes (F8)"));
    // Called instead of relying on count_'s default, so the accessible name is set from the start.
    setCount(0);
}

void AlarmBell::setCount(int count) {
    count_ = count;
    setAccessibleName(QStringLiteral("Alarmes: %1 não reconhecido(s)").arg(count));
    update();
}

void AlarmBell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn at the banner's height of 44 and scaled to the widget's own.
    const qreal scale = height() / qreal(sizeHint().height());
    p.scale(scale, scale);
    // Width in drawing units: a 92-wide widget at scale 1 gives 92, so the text box below starts
    // at x 38 and is 92 - 40 = 52 wide.
    const int width = qRound(this->width() / scale);
    const int height = sizeHint().height();
    const bool alarm = count_ > 0;
    if (alarm) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xC6, 0x28, 0x28));
        // Inset by one unit on each side so the rounded corners are not clipped at the widget's
        // edge.
        p.drawRoundedRect(QRect(1, 1, width - 2, height - 2), 8, 8);
    }
    // The bell: a dome over a flared rim, with its clapper below.
    const QColor ink = alarm ? QColor(Qt::white) : QColor(0xFF, 0xD5, 0x4F);
    QPainterPath bell;
    bell.moveTo(8, 32);
    bell.cubicTo(12, 28, 12, 22, 13, 16);
    bell.cubicTo(14, 8, 28, 8, 29, 16);
    bell.cubicTo(30, 22, 30, 28, 34, 32);
    bell.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(bell);
    p.drawEllipse(QPointF(21, 35), 3.5, 3.5);
    // A small knob on top of the dome, at x 21, midway between the rim's ends at 8 and 34.
    p.drawEllipse(QPointF(21, 8), 2.5, 2.5);

    QFont f = font();
    f.setBold(true);
    f.setPixelSize(28);
    p.setFont(f);
    p.setPen(alarm ? QColor(Qt::white) : QColor(0xE0, 0xE0, 0xE0));
    p.drawText(QRect(38, 0, width - 40, height), Qt::AlignVCenter | Qt::AlignLeft,
               QString::number(count_));
}

void AlarmBell::mouseReleaseEvent(QMouseEvent* event) {
    // Emits only for the left button released while still over the widget, so dragging off before
    // letting go gives no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

} // namespace telvara
