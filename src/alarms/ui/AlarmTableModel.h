#pragma once

#include "alarms/AlarmRecord.h"
#include "core/LocaleFormats.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QStyledItemDelegate>

#include <vector>

namespace telvara {

// The alarm history as a table the view reads row by row: 20,000 alarms take no time to show,
// since only the rows on the screen are ever turned into text.
class AlarmTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit AlarmTableModel(LocaleFormats formats, QObject* parent = nullptr);

    void setAlarms(std::vector<AlarmRecord> alarms);
    const std::vector<AlarmRecord>& alarms() const { return alarms_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const QStringList& row(int r) const;

    LocaleFormats formats_;
    std::vector<AlarmRecord> alarms_;
    mutable std::vector<QStringList> rows_; // filled as they are first shown
};

// Colour of an alarm's state cell; the cell says the state in words too.
struct AlarmStateLook {
    QColor back, text;
};
AlarmStateLook alarmStateLook(const AlarmRecord& a);

// Paints the state cell in its state's colour when its row is selected too, with a frame in the
// selection's colour: the selection never hides the state.
class AlarmStateDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace telvara
