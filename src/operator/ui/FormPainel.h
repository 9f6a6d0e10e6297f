// The custom control panel.
#pragma once

#include "operator/CustomPanel.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPaintEvent;
class QShowEvent;
class QTimer;

namespace telvara {

class TDigitarSenha;
class TSenhaComandar;

// Custom control panel: one item per point marked "Exibir no painel", laid out in columns.
// While it is shown the main window is hidden.
class TFormPainel : public QWidget, public CustomPanelUi {
    Q_OBJECT
public:
    using MessageFn = std::function<void(QWidget* parent, const QString& text)>;

    TFormPainel(const CustomPanelParts& parts, QWidget* mainWindow, MessageFn showMsg,
                QWidget* parent = nullptr);

    // The two password dialogs it opens; they act on this panel.
    void setPasswordDialogs(TDigitarSenha* digitarSenha, TSenhaComandar* senhaComandar);

    // A small widget of the main window's (the alarm bell) at the right end of the legend's row.
    void addCornerWidget(QWidget* widget);

    // Replaces the list; it keeps itself sorted by item text.
    void setItems(const std::vector<PanelItem>& items);
    // Grid refresh while the panel is the active window: each item's picture by its row's state.
    void refreshPictures();
    // Leaves no item selected (after each refresh of the pictures).
    void clearSelection();

    CustomPanel& logic() { return logic_; }
    const QString& senhaSoftware() const;
    void showMessage(QWidget* parent, const QString& text) { showMsg_(parent, text); }
    QTimer* timer(PainelTimer which) const;

    void TimerAtualVarsTimer();
    void Timer1Timer();
    void TimerConfRetTimer();

    QLabel* Label1 = nullptr; // legend and status line
    QListWidget* ListBox1 = nullptr;
    QCheckBox* CheckBoxIni = nullptr; // "Abrir ao iniciar"

    // CustomPanelUi
    void setStatusLine(const QString& text) override;
    void beep() override;
    void ShowMsg(const QString& text) override;
    void setListEnabled(bool enabled) override;
    void startTimer(PainelTimer timer) override;
    void stopTimer(PainelTimer timer) override;
    void showCommandPasswordDialog() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void ListBox1ItemClick(QListWidgetItem* item);
    void CheckBoxIniChange(bool checked);
    QStringList keys() const;
    void guarded(const std::function<void()>& step);

    const QString& senhaSoftware_;
    QWidget* mainWindow_;
    MessageFn showMsg_;
    bool placed_ = false; // FormShow has put the panel where it shows
    CustomPanel logic_;
    QHBoxLayout* topRow_ = nullptr;
    TDigitarSenha* DigitarSenha_ = nullptr;
    TSenhaComandar* SenhaComandar_ = nullptr;
    QTimer* Timer1_ = nullptr;
    QTimer* TimerConfRet_ = nullptr;
    QTimer* TimerAtualVars_ = nullptr;
    // Set when the show found nothing to list: that close stores nothing and ends nothing.
    bool closingEmpty_ = false;
};

} // namespace telvara
