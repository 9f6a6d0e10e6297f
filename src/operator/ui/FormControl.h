// The point configuration dialog.
#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QCloseEvent;
class QEvent;
class QHideEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTimer;

namespace telvara {

class PointDialog;
struct PointForm;

// Point configuration dialog: edits one row of the point table, chosen by the opener. Its rules
// are in PointDialog; the window only moves texts.
class TFormControl : public QDialog {
    Q_OBJECT
public:
    // showMsg shows a modal information message box over the given window.
    using ShowMsgFn = std::function<void(QWidget* parent, const QString& text)>;
    TFormControl(PointDialog& rules, ShowMsgFn showMsg, QWidget* parent = nullptr);

    // Opener (main grid): the row the dialog edits, then show, not modal.
    void showForRow(int row);
    // The selected grid row, also when the dialog does not open for it.
    void setRow(int row) { row_ = row; }
    int row() const { return row_; }

    void Timer1Timer();

    QLabel* LabelIP = nullptr;
    QLabel* LabelModelo = nullptr;
    QLabel* LabelNs = nullptr;
    QLabel* LabelIO = nullptr;
    QLabel* Label1 = nullptr; // "Aguarde..."
    QLabel* LabelStatus = nullptr;
    QPushButton* ButtonComando = nullptr;
    QCheckBox* CheckBox1 = nullptr;      // "Exibir no painel"
    QCheckBox* CheckBox2 = nullptr;      // "Pulso"
    QCheckBox* CheckBoxSomEnt = nullptr; // "Som", in the place of "Pulso"
    QCheckBox* CheckBoxRemoto = nullptr; // "Comando remoto permitido", digital outputs only
    QLineEdit* EditTp = nullptr;
    QLabel* LabelTp = nullptr;
    QLabel* LabelNovoNome = nullptr;
    QLineEdit* EditNovoNome = nullptr;
    QLabel* LabelSenha = nullptr;
    QLineEdit* EditSenha = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* EditParam1 = nullptr;
    QLineEdit* EditParam2 = nullptr;
    QLineEdit* EditParam3 = nullptr;
    QLineEdit* EditParam4 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* EditALMin = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* EditALMax = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* EditUnid = nullptr;
    QPushButton* BotaoGravar = nullptr;
    QPushButton* BotaoSair = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int row_ = -1;
    void FormShow();
    void ButtonComandoClick();
    void CheckBoxRemotoClick(bool checked);
    void BotaoGravarClick();
    PointForm form() const;
    // Runs a handler step; an error is shown in a message box and ends the step.
    void guarded(const std::function<void()>& step);
    void showOwnMessage(const QString& text);
    bool ownMessage_ = false; // a box of this dialog's own is open

    PointDialog& rules_;
    ShowMsgFn showMsg_;
};

} // namespace telvara
