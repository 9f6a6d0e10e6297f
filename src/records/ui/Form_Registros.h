// The event report window.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QEvent;
class QPushButton;
class QShowEvent;
class QTableView;

namespace telvara {

class EventLog;
class TForm_Senha_Apaga;

// Event report window: the event log's grid (at most 1000 events), erase and export.
class TForm_Registros : public QWidget {
    Q_OBJECT
public:
    explicit TForm_Registros(EventLog& log, QWidget* parent = nullptr);

    EventLog& log() { return log_; }

    // The erase password dialog that "Apagar" shows and how an error reaches the operator; the
    // main window sets them when it creates its windows.
    void setEraseDialog(TForm_Senha_Apaga* dialog) { Form_Senha_Apaga = dialog; }
    void setShowMsg(std::function<void(const QString&)> show) { showMsg_ = std::move(show); }

    QTableView* StringGrid1 = nullptr;
    QPushButton* Button2 = nullptr;        // "Salvar"
    QPushButton* Button1 = nullptr;        // "Apagar"
    QPushButton* Button3 = nullptr;        // "Sair"
    QPushButton* ButtonCsv = nullptr;      // "Exportar CSV"
    QPushButton* ButtonImprimir = nullptr; // "Imprimir / PDF"
    TForm_Senha_Apaga* Form_Senha_Apaga = nullptr;

    // The result of the erase password dialog.
    bool Apagar = false;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormActivate();
    void Button1Click();
    void Button2Click();
    void ShowMsg(const QString& text);

    EventLog& log_;
    std::function<void(const QString&)> showMsg_;
};

} // namespace telvara
