#pragma once

#include "audit/AuditEntry.h"
#include "core/LocaleFormats.h"

#include <QAbstractTableModel>

#include <vector>

namespace telvara {

// The rows of the audit window, without a widget per cell; a refused command reads in red.
class AuditTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit AuditTableModel(LocaleFormats formats, QObject* parent = nullptr);

    void setRows(std::vector<AuditRow> rows);
    const std::vector<AuditRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    LocaleFormats formats_;
    QStringList columns_;
    std::vector<AuditRow> rows_;
    std::vector<QStringList> texts_;
};

} // namespace telvara
