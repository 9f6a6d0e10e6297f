#pragma once

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "health/CommissioningCheckout.h"

#include <QDialog>

#include <chrono>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace telvara {

class CommandGate;
class ModuleHealth;
class PointTable;

// What the checkout works on, and no more.
struct CheckoutParts {
    PointTable& table;
    CommandGate& commands;
    ModuleHealth& health;
    const Clock& clock;
    LocaleFormats formats;
    std::function<QString()> softwarePassword;
    QString reportFolder;
    QString login;
    // Told "verificação iniciada", "verificação interrompida" and "verificação concluída" with a
    // short detail; nothing is told when empty.
    std::function<void(const QString& action, const QString& detail)> audit = {};
};

// "Verificação de comissionamento": the software password, then the module to check, its
// outputs and a confirmation; then each output switched in turn with its result, the inputs seen
// changing and "Interromper"; at the end the report as PDF and CSV in the report folder, and
// "Repetir pontos com falha". However the dialog is left while outputs are being switched
// (Escape, its close button, the window manager, the main window closing), the checkout stops
// first and every output is commanded back to the state it was found in.
class CheckoutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CheckoutDialog(CheckoutParts parts, QWidget* parent = nullptr);
    ~CheckoutDialog() override;

    // The confirmation before outputs move; a test answers it. Defaults to a question box whose
    // buttons read "Sim" and "Não".
    void setConfirm(std::function<bool(const QString&)> confirm);

    QStackedWidget* Paginas = nullptr;
    QLineEdit* EditSenha = nullptr;
    QLabel* LabelSenha = nullptr;
    QPushButton* ButtonEntrar = nullptr;
    QComboBox* ComboModulo = nullptr;
    QTableWidget* Pontos = nullptr;
    QTableWidget* Entradas = nullptr;
    QLabel* LabelEstado = nullptr;
    QPushButton* ButtonIniciar = nullptr;
    QPushButton* ButtonInterromper = nullptr;
    QPushButton* ButtonRepetir = nullptr;
    QPushButton* ButtonFechar = nullptr;

    // One step of the running checkout, as its timer does it.
    void stepCheckout();
    // The files of the last report; empty before one was written.
    const QString& pdfPath() const { return pdfPath_; }
    const QString& csvPath() const { return csvPath_; }
    const CommissioningCheckout* checkout() const { return checkout_.get(); }

    // For the main window closing: stops the checkout, then waits, at most `limit`, for the
    // module to report its outputs back as found (the link answers it meanwhile) and writes the
    // report.
    void stopBeforeExit(std::chrono::milliseconds limit);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void enter();
    void pickModule();
    // Starts a checkout of the picked module: all its outputs, or only `rows` when repeating.
    void begin(const std::vector<int>& rows = {});
    void stopSwitching();
    void restoring();
    void showPoints();
    void finished();

    CheckoutParts parts_;
    std::vector<CheckoutModule> modules_;
    std::unique_ptr<CommissioningCheckout> checkout_;
    QTimer* timer_ = nullptr;
    std::function<bool(const QString&)> confirm_;
    QString pdfPath_, csvPath_;
    bool reportDue_ = false;
};

} // namespace telvara
