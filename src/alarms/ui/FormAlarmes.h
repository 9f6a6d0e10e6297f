// The alarm list window.
#pragma once

#include "alarms/AlarmRecord.h"
#include "alarms/AlarmRows.h"
#include "alarms/AlarmStore.h"
#include "core/LocaleFormats.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimer;

namespace telvara {

class AlarmCenter;
class AlarmTableModel;

// "Alarmes": the active alarms and the history, with acknowledgement, silence, CSV export and the
// options behind the software password. Not modal; Escape closes it, Enter acknowledges the
// selected alarms.
class TFormAlarmes : public QDialog {
    Q_OBJECT
public:
    struct Rules {
        AlarmCenter& center;
        LocaleFormats formats;
        std::function<QString()> softwarePassword;
        std::function<std::vector<AlarmChannel>()> channels;
        std::function<QString()> exportFolder;
        // A modal information box over this window; a test replaces it.
        std::function<void(QWidget*, const QString&)> showMsg;
    };
    explicit TFormAlarmes(Rules rules, QWidget* parent = nullptr);
    ~TFormAlarmes() override;

    // Repaints the active list when the alarms changed since the last look.
    void refresh();
    // Reads the history with the filters' values on a worker thread; the tab fills when it ends.
    void loadHistory();
    bool historyLoading() const { return loading_; }

    QTabWidget* Tabs = nullptr;
    QTableWidget* GridAtivos = nullptr;
    QTableView* GridHistorico = nullptr;
    AlarmTableModel* HistoryModel = nullptr;
    QPushButton* ButtonReconhecer = nullptr;
    QPushButton* ButtonReconhecerTodos = nullptr;
    QPushButton* ButtonSilenciar = nullptr;
    QPushButton* ButtonOpcoes = nullptr;
    QLineEdit* EditDe = nullptr;
    QLineEdit* EditAte = nullptr;
    QLineEdit* EditPonto = nullptr;
    QPushButton* ButtonFiltrar = nullptr;
    QPushButton* ButtonExportar = nullptr;
    QLabel* LabelHistorico = nullptr;

signals:
    void historyLoaded();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void acknowledgeSelected();
    void fill(QTableWidget* grid, const std::vector<AlarmRecord>& alarms);
    void exportCsv();
    void openOptions();
    void historyDone(std::vector<AlarmRecord> rows, QString error);

    Rules rules_;
    QTimer* refreshTimer_ = nullptr;
    quint64 shownRevision_ = ~quint64{0};
    std::vector<qint64> activeIds_; // row by row
    std::thread worker_;
    bool loading_ = false;
};

} // namespace telvara
