#pragma once

#include "audit/AuditTrail.h"
#include "core/LocaleFormats.h"

#include <QDialog>

#include <functional>
#include <thread>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace telvara {

class AuditTableModel;

// What the audit window works on.
struct AuditWindowParts {
    std::function<QString()> databasePath; // empty while the trail is not open
    LocaleFormats formats;
    QString exportFolder;
    std::function<void(QWidget*, const QString&)> showMsg;
};

// "Auditoria": who commanded what from where, and every change of a setting, newest first, with
// filters by period, source, who and point; the chain's check; CSV and print. Reads on a worker
// thread with a connection of its own.
class FormAuditoria : public QDialog {
    Q_OBJECT
public:
    explicit FormAuditoria(AuditWindowParts parts, QWidget* parent = nullptr);
    ~FormAuditoria() override;

    QLineEdit* EditDe = nullptr;
    QLineEdit* EditAte = nullptr;
    QComboBox* ComboOrigem = nullptr;
    QLineEdit* EditQuem = nullptr;
    QLineEdit* EditPonto = nullptr;
    QPushButton* ButtonFiltrar = nullptr;
    QTableView* Tabela = nullptr;
    QLabel* LabelEstado = nullptr;
    QPushButton* ButtonVerificar = nullptr;
    QPushButton* ButtonCsv = nullptr;
    QPushButton* ButtonImprimir = nullptr;
    QPushButton* ButtonFechar = nullptr;
    AuditTableModel* Modelo = nullptr;

signals:
    // The rows or the check asked for have arrived.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void filter();
    void verify();
    // Runs `work` on the worker; `done` then runs on the window's thread.
    void run(std::function<void()> work, std::function<void()> done);

    AuditWindowParts parts_;
    std::thread worker_;
};

} // namespace telvara
