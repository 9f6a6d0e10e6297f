/*
 * Presents a vector of audit rows as a flat table for a view. setRows formats every cell once with
 * auditRowTexts and the stored locale formats, so data only indexes the prepared texts. Rows whose
 * result is refused are drawn in dark red.
 */
#include "audit/ui/AuditTableModel.h"

#include "audit/AuditReport.h"

#include <QColor>

namespace telvara {

AuditTableModel::AuditTableModel(LocaleFormats formats, QObject* parent)
    : QAbstractTableModel(parent)
    , formats_(std::move(formats))
    , columns_(auditColumns()) {}

// The whole set is replaced by a model reset, and texts_ is rebuilt in step so that its index
// always matches rows_.
void AuditTableModel::setRows(std::vector<AuditRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    texts_.clear();
    texts_.reserve(rows_.size());
    for (const AuditRow& r : rows_)
        texts_.push_back(auditRowTexts(r, formats_));
    endResetModel();
}

int AuditTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AuditTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant AuditTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return texts_[row].value(index.column());
    if (role == Qt::ForegroundRole && rows_[row].entry.resultado == resultado::Recusado)
        return QColor(Qt::darkRed);
    return {};
}

QVariant AuditTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columns_.value(section);
    return {};
}

} // namespace telvara
