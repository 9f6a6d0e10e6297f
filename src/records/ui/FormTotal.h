// The totalizer report window.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractItemModel;
class QDateEdit;
class QEvent;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QTableView;

namespace telvara {

class ReportGridModel;
class TotalizerLog;

// Totalizer report window: the totalizer records, all of them or filtered by name or date.
class TFormTotal : public QWidget {
    Q_OBJECT
public:
    explicit TFormTotal(TotalizerLog& log, QWidget* parent = nullptr);

    TotalizerLog& log() { return log_; }

    QTableView* StringGrid1 = nullptr;
    QWidget* Panel1 = nullptr;
    QRadioButton* RadioNome = nullptr;
    QLineEdit* EditNome = nullptr;
    QRadioButton* RadioData = nullptr;
    QDateEdit* EditDataIni = nullptr;
    QPushButton* Button1 = nullptr;        // "Filtrar"
    QPushButton* Button2 = nullptr;        // "Ver todos"
    QPushButton* ButtonCsv = nullptr;      // "Exportar CSV"
    QPushButton* ButtonImprimir = nullptr; // "Imprimir / PDF"

    // How the exports' outcome reaches the operator; the main window sets it.
    void setShowMsg(std::function<void(const QString&)> show) { showMsg_ = std::move(show); }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Button1Click();
    void Button2Click();
    void StringGrid1SelectCell(int column, int row);
    // Moves the selection without it counting as the operator's.
    void select(int row, int column);
    void selectCell(const QModelIndex& cell);
    void connectSelection();
    void showModel(QAbstractItemModel* model);
    ReportGridModel* filtered_ = nullptr; // the last "Filtrar" list
    QString filterShown_;                 // what that list was filtered by
    std::function<void(const QString&)> showMsg_;

    TotalizerLog& log_;
    bool selecting_ = false;
};

} // namespace telvara
