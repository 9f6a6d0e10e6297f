#pragma once

#include "health/HealthView.h"

#include <QWidget>

#include <functional>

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
    // Where the CSV export asks to save; a test answers without a file dialog.
    void setSavePath(std::function<QString(const QString& suggested)> ask);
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
    void exportDaily();
    int selectedModule() const;

    HealthView& view_;
    QTimer* timer_ = nullptr;
    std::function<void()> openCheckout_;
    std::function<QString(const QString&)> savePath_;
    std::function<void(const QString&)> showMsg_;
};

} // namespace telvara
