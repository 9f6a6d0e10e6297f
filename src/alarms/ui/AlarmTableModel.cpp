/*
 * Presents a list of alarm records as a read-only Qt table. Each row's text is formatted only when
 * the view first asks for it, then cached in rows_. setAlarms swaps the records and empties the
 * cache inside one model reset. data serves the text from the cache and takes the state cell's
 * colours and bold from the alarm itself. The delegate paints that cell without its selected flag,
 * so the model's colours show through a selection frame.
 */
#include "alarms/ui/AlarmTableModel.h"

#include "alarms/AlarmRows.h"

#include <QBrush>
#include <QFont>
#include <QPainter>
#include <QPen>

namespace telvara {

// Chattering wins over every other state. Otherwise active and acknowledged pick one of four
// pairs; for example, active and unacknowledged is white on red.
AlarmStateLook alarmStateLook(const AlarmRecord& a) {
    if (a.chattering)
        return {QColor(0x6A, 0x1B, 0x9A), Qt::white};
    if (a.active())
        return a.acknowledged() ? AlarmStateLook{QColor(0xFF, 0xB3, 0x00), Qt::black}
                                : AlarmStateLook{QColor(0xC6, 0x28, 0x28), Qt::white};
    return a.acknowledged() ? AlarmStateLook{QColor(0xEE, 0xEE, 0xEE), Qt::black}
                            : AlarmStateLook{QColor(0x90, 0xCA, 0xF9), Qt::black};
}

void AlarmStateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!(option.state & QStyle::State_Selected)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem plain(option);
    // Painting without the selected flag keeps the cell's own background; the highlight is then
    // drawn as a 3-pixel frame.
    plain.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, plain, index);
    painter->save();
    painter->setPen(QPen(option.palette.highlight(), 3));
    painter->setBrush(Qt::NoBrush);
    // Inset by 1.5, half the pen's width, so the whole frame stays inside the cell.
    painter->drawRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5));
    painter->restore();
}

AlarmTableModel::AlarmTableModel(LocaleFormats formats, QObject* parent)
    : QAbstractTableModel(parent)
    , formats_(std::move(formats)) {}

void AlarmTableModel::setAlarms(std::vector<AlarmRecord> alarms) {
    beginResetModel();
    alarms_ = std::move(alarms);
    // One empty list per alarm, so the cache matches alarms_ in size and row() can index it; an
    // empty list means not yet built.
    rows_.assign(alarms_.size(), {});
    endResetModel();
}

int AlarmTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(alarms_.size());
}

int AlarmTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kAlarmHeaders.size());
}

const QStringList& AlarmTableModel::row(int r) const {
    QStringList& cached = rows_[static_cast<std::size_t>(r)];
    // The cache is mutable, which lets this const method fill it; an entry lasts until the next
    // setAlarms.
    if (cached.isEmpty())
        cached = alarmRow(alarms_[static_cast<std::size_t>(r)], formats_);
    return cached;
}

QVariant AlarmTableModel::data(const QModelIndex& index, int role) const {
    // Indexes past the end are refused here, since alarms_ and rows_ are indexed unchecked below.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const AlarmRecord& a = alarms_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row(index.row()).value(index.column());
    case Qt::BackgroundRole:
        // Only the state column, column 0, is coloured; the others keep the view's defaults.
        return index.column() == 0 ? QVariant(QBrush(alarmStateLook(a).back)) : QVariant();
    case Qt::ForegroundRole:
        return index.column() == 0 ? QVariant(QBrush(alarmStateLook(a).text)) : QVariant();
    case Qt::FontRole:
        // Unacknowledged alarms show their state in bold, as fill does in the alarm window.
        if (index.column() == 0 && !a.acknowledged()) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

QVariant AlarmTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return kAlarmHeaders.value(section);
    return {};
}

} // namespace telvara
