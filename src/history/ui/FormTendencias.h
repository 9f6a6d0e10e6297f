// The trend window.
#pragma once

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "history/HistorySample.h"
#include "history/HistoryStore.h"
#include "history/TrendExport.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QChart;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace telvara {

class TrendChartView;

// What the trend window reads and where it writes.
struct TrendSources {
    // The database file with the history; empty while the panel has not started.
    std::function<QString()> database;
    const Clock& clock;
    LocaleFormats formats;
    // Where the exports go.
    QString exportFolder;
};

// "Tendências": the history of up to eight points drawn against time. Points are picked from a
// list grouped by module; ranges of the last hour to the last 30 days or from/to; analog pens as
// lines on an axis of their unit, digital pens as ON/OFF steps; live mode follows the present
// every second. Reads run on a worker thread with a read-only connection of their own.
class TFormTendencias : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPens = 8;

    explicit TFormTendencias(TrendSources sources, QWidget* parent = nullptr);
    ~TFormTendencias() override;

    QLineEdit* EditFiltro = nullptr;
    QTreeWidget* ListaPontos = nullptr;
    QComboBox* ComboPeriodo = nullptr;
    QDateTimeEdit* EditDe = nullptr;
    QDateTimeEdit* EditAte = nullptr;
    QCheckBox* CheckAoVivo = nullptr;
    QPushButton* ButtonCsv = nullptr;
    QPushButton* ButtonPng = nullptr;
    QProgressBar* BarraExportacao = nullptr; // shown while a CSV export runs
    QPushButton* ButtonCancelar = nullptr;
    TrendChartView* Grafico = nullptr;
    QLabel* LabelLegenda = nullptr; // each pen's colour, number and full name, wrapped
    QLabel* LabelCursor = nullptr;
    QLabel* LabelStatus = nullptr;

    // The time shown and the points drawn, as the chart has them now.
    qint64 shownFromMs() const;
    qint64 shownToMs() const;
    int pens() const { return static_cast<int>(pens_.size()); }
    // How many points each pen draws (after the reduction per pixel column).
    std::vector<int> drawnPoints() const;
    // Reads still running on the worker.
    int readsRunning() const { return running_; }
    // Whether a CSV export is running.
    bool exporting() const { return exportCancel_ != nullptr; }
    // The last files written by the exports.
    const QString& lastCsv() const { return lastCsv_; }
    const QString& lastPng() const { return lastPng_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Pen {
        HistoryPoint point;
        QColor color;
        Trace trace;
        int drawn = 0; // corners drawn, over all pieces
    };
    void loadPoints();
    void showPoints(std::vector<HistoryPoint> points);
    void applyFilter();
    void itemChanged(QTreeWidgetItem* item);
    void rangeChosen();
    void setSpan(qint64 fromMs, qint64 toMs);
    void requery();
    void draw();
    void cursorAt(qint64 ms);
    void liveTick();
    void exportCsv();
    void exportPng();
    void exportEnded(const TrendExportResult& r, const QString& path);
    QString penName(const HistoryPoint& p) const;
    QString fullName(const HistoryPoint& p) const; // with the module's serial
    QString valueText(const Pen& pen, double v) const;
    QString exportPath(const QString& suffix) const;
    // Runs `work` on a worker thread and `done` with its result back on this window's thread;
    // dropped when the window is gone by then.
    template <typename R> void inBackground(std::function<R()> work, std::function<void(R)> done);

    TrendSources sources_;
    QChart* chart_ = nullptr;
    QTimer* live_ = nullptr;
    std::vector<Pen> pens_;
    qint64 from_ = 0, to_ = 0;
    int generation_ = 0;
    int running_ = 0;
    bool filling_ = false;
    QString lastCsv_, lastPng_;
    std::shared_ptr<std::atomic<bool>> exportCancel_; // while an export runs
};

} // namespace telvara
