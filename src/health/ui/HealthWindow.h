#pragma once

#include "health/HealthView.h"

#include <QWidget>

#include <functional>
#include <limits>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace telvara {

// "Saúde dos módulos": one row per module with its counters, refreshed every second and
// sortable by any column, and under it the last silent periods and refusals of the selected
// module.
class HealthWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 1000;

    explicit HealthWindow(HealthView& view, QWidget* parent = nullptr);

    // What the "Verificação de comissionamento" button opens; the button hides without it.
    void setCheckout(std::function<void()> open);
    // The folder the daily summary is exported to, as every export of the panel:
    // <root>/Orvabase/Registros unless told.
    void setExportFolder(const QString& folder) { exportFolder_ = folder; }
    void setShowMsg(std::function<void(const QString&)> show);

    // One refresh, as the timer does it.
    void refresh();

    QTableWidget* Grade = nullptr;
    QTableWidget* Silencios = nullptr;
    QTableWidget* Recusas = nullptr;
    QLabel* LabelDetalhe = nullptr;
    QPushButton* ButtonExportar = nullptr;
    QPushButton* ButtonVerificar = nullptr;

    enum Column {
        Modulo,
        Estado,
        Conexoes,
        Quadros,
        QuadrosPorSegundo,
        Idade,
        Respostas,
        Comandos,
        Recusados,
        Motivo,
        Silencios_,
        Reconexoes,
        SegundosOuvido,
        DispInicio,
        DispHoje,
        ColumnCount
    };

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showDetail();
    // The "Estado" column as wide as its longest word, whatever the rows say now.
    void fitStateColumn();
    void exportDaily();
    // The module of the selected row (below 0 for an address's row "não identificado").
    int selectedModule() const;
    static constexpr int kNoModule = std::numeric_limits<int>::min();

    HealthView& view_;
    QTimer* timer_ = nullptr;
    std::function<void()> openCheckout_;
    QString exportFolder_;
    std::function<void(const QString&)> showMsg_;
};

} // namespace telvara
