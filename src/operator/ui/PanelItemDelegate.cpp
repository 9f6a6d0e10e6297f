/*
 * Draws each panel item as a rounded, translucent card: a picture on the left when there is one, a
 * bold name in the top half, a smaller detail line below and a tick on the right when
 * CheckMarkRole is set. sizeHint returns the same size for every index, which is what lets the
 * list use uniform item sizes.
 */
#include "operator/ui/PanelItemDelegate.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace telvara {

// The margins lie only to the left and above the box, so neighbouring items' margins make the gaps
// between cards.
QSize PanelItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {kMarginLeft + kWidth, kMarginTop + kHeight};
}

void PanelItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QRect box(option.rect.left() + kMarginLeft, option.rect.top() + kMarginTop, kWidth,
                    kHeight);
    // Odd rows get a slightly stronger fill (alpha 55 against 35), striping the cards.
    const bool alternate = index.row() % 2 == 1;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool selectable = index.flags().testFlag(Qt::ItemIsSelectable);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QColor(255, 255, 255, 90));
    QColor fill =
        selected ? QColor(255, 255, 255, 150) : QColor(255, 255, 255, alternate ? 55 : 35);
    painter->setBrush(fill);
    // The half-pixel inset keeps the one-pixel border inside box.
    painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);

    int textLeft = box.left() + 8;
    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!picture.isNull()) {
        // The picture is scaled into a square of side kHeight - 10 with its shape kept: one twice
        // as wide as tall ends side wide and side/2 high, then is centred vertically.
        const int side = kHeight - 10;
        const QPixmap scaled =
            picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter->drawPixmap(box.left() + 5, box.top() + (kHeight - scaled.height()) / 2, scaled);
        textLeft = box.left() + 5 + side + 6;
    }

    const bool checkMark = index.data(CheckMarkRole).toBool();
    // The tick needs 24 pixels at the right; without it the text stops 6 pixels from the edge.
    const int textRight = box.right() - (checkMark ? 24 : 6);
    const QColor ink = selected ? QColor(0, 30, 90) : QColor(Qt::white);

    QFont nameFont = option.font;
    nameFont.setBold(true);
    painter->setFont(nameFont);
    // Names of items that cannot be selected always use a fixed pale blue.
    painter->setPen(selectable ? ink : QColor(220, 230, 255));
    // The name fills the upper half of the box and the detail the lower half; both are cut off
    // with an ellipsis to fit.
    const QRect nameRect(textLeft, box.top() + 4, textRight - textLeft, kHeight / 2 - 2);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                        Qt::ElideRight, nameRect.width()));

    QFont detailFont = option.font;
    detailFont.setPointSizeF(detailFont.pointSizeF() * 0.9);
    painter->setFont(detailFont);
    painter->setPen(selected ? QColor(0, 30, 90) : QColor(230, 240, 255));
    const QRect detailRect(textLeft, box.top() + kHeight / 2, textRight - textLeft,
                           kHeight / 2 - 4);
    painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(DetailRole).toString(),
                                                        Qt::ElideRight, detailRect.width()));

    if (checkMark) {
        QPainterPath tick;
        // The tick spans 6 pixels on each side of a point 14 pixels in from the right, so it fits
        // in the 24 reserved.
        const QPointF c(box.right() - 14, box.center().y());
        tick.moveTo(c + QPointF(-6, 0));
        tick.lineTo(c + QPointF(-2, 5));
        tick.lineTo(c + QPointF(6, -6));
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPath(tick);
    }
    painter->restore();
}

} // namespace telvara
