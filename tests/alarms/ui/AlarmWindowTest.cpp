/*
 * Drives the main window's alarm interface the way an operator would. Readings pushed into the
 * panel's PointTable, followed by a direct call to TimerAlarmesTimer, stand in for the link and
 * the timer, so each step ends before the next check. Tests open the list with F8 or a bell, click
 * rows, press Enter or Escape, and press its buttons. They then check the bells' counts, the
 * pop-up TFormAlarme, the queued events and the database. ModalOperator answers modal dialogs from
 * a polling timer, because a modal dialog keeps the test's click from returning until it closes.
 */
#include "alarms/AlarmCenter.h"
#include "alarms/ui/AlarmBell.h"
#include "alarms/ui/AlarmOptions.h"
#include "alarms/ui/AlarmTableModel.h"
#include "alarms/ui/FormAlarmes.h"
#include "operator/ui/FormAlarme.h"
#include "operator/ui/FormPainel.h"
#include "support/MainWindowFixture.h"
#include "support/SqlProbe.h"
#include "ui/RealMessageBoxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace telvara {
namespace {

class AlarmWindow : public test::MainWindow {
protected:
    TFormAlarmes* list() { return w->windows().FormAlarmes; }
    AlarmCenter& center() { return w->panel().alarms(); }

    // A value of point `io` of module 0000123 against the limits 10 and 90, then a tick of the
    // main window's alarm timer.
    void value(const QString& io, double v) {
        // The reading is pushed under the table lock, which is released before the tick runs. With
        // limits 10 and 90, 95 raises a high alarm, 5 a low one, and 50 is back inside.
        PointTable& t = w->panel().table();
        {
            auto lock = t.lock();
            t.pushAnalogReading({QStringLiteral("0000123"), QStringLiteral("127.0.0.1"), io,
                                 QStringLiteral("Tanque ") + io, v, 10, 90});
        }
        w->TimerAlarmesTimer();
    }
    QString state(int row) {
        // Column 0 holds the state text. A row that does not exist gives an empty string.
        QTableWidgetItem* item = list()->GridAtivos->item(row, 0);
        return item ? item->text() : QString();
    }
    // A click on row `r` of the active list.
    void selectRow(int r) {
        QTableWidget* g = list()->GridAtivos;
        // The centre of column 1 is clicked so the whole row is selected.
        const QRect cell = g->visualRect(g->model()->index(r, 1));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell.center());
    }
    void pressF8() {
        QWidget* focus = QApplication::focusWidget();
        // F8 goes to the focused widget, or to the window if nothing has focus. Processing events
        // then lets the list open.
        QTest::keyClick(focus ? focus : w.get(), Qt::Key_F8);
        QCoreApplication::processEvents();
    }
    QStringList queuedEvents() {
        PointTable& t = w->panel().table();
        auto lock = t.lock();
        QStringList out;
        // Events are taken and then put back, so reading them here leaves them queued for the real
        // write.
        const auto events = t.takeEvents();
        for (const PendingEvent& e : events)
            out << e.Descricao_evento + QLatin1Char('/') + e.Nome_IO;
        t.putBackEvents(events);
        return out;
    }
};

TEST_F(AlarmWindow, F8OpensTheListEnterAcknowledgesEscapeClosesAndTheBellCounts) {
    EXPECT_EQ(0, w->ImageAlarmes->count());
    EXPECT_EQ("Alarmes (F8)", w->ImageAlarmes->toolTip());
    // Point 6 at 95 is above and point 7 at 5 below: two unacknowledged alarms, so the bell shows
    // 2.
    value(QStringLiteral("6"), 95);
    value(QStringLiteral("7"), 5);
    EXPECT_EQ(2, w->ImageAlarmes->count());
    EXPECT_EQ("Alarmes: 2 não reconhecido(s)", w->ImageAlarmes->accessibleName());
    test::saveShot(w->Rectangle1->grab().toImage(), QStringLiteral("banner-sino"));

    w->StringGrid1->setFocus();
    pressF8();
    ASSERT_TRUE(list()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(list()));
    EXPECT_EQ(list()->GridAtivos, QApplication::focusWidget());
    ASSERT_EQ(2, list()->GridAtivos->rowCount());
    EXPECT_EQ("ativo, não reconhecido", state(0));
    EXPECT_EQ("Tanque 7", list()->GridAtivos->item(0, 2)->text()) << "newest first";
    // Column 4 shows "baixo" because point 7's value is below 10.
    EXPECT_EQ("baixo", list()->GridAtivos->item(0, 4)->text());
    test::saveShot(list()->grab().toImage(), QStringLiteral("alarmes-ativos"));

    EXPECT_TRUE(list()->GridAtivos->selectionModel()->selectedRows().isEmpty())
        << "nothing is selected until the operator selects it";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ("ativo, não reconhecido", state(0)) << "Enter alone acknowledges nothing";
    // A click selects the newest, at the top; Enter acknowledges it.
    selectRow(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ("ativo, reconhecido", state(0));
    EXPECT_EQ("ativo, não reconhecido", state(1));
    // Column 10 holds who acknowledged: the workstation's login.
    EXPECT_EQ(workstationLogin(), list()->GridAtivos->item(0, 10)->text());
    // Only after a tick does the bell drop to 1, counting point 6 alone.
    w->TimerAlarmesTimer();
    EXPECT_EQ(1, w->ImageAlarmes->count());
    EXPECT_TRUE(queuedEvents().contains("RECONHECIDO/Tanque 7"));

    // Back to normal after the acknowledgement: it leaves the list.
    value(QStringLiteral("7"), 50);
    // refresh is what brings the grid up to date. Only point 6 is left after it.
    list()->refresh();
    ASSERT_EQ(1, list()->GridAtivos->rowCount());
    EXPECT_EQ("Tanque 6", list()->GridAtivos->item(0, 2)->text());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(list()->isVisible());

    // The bell opens it too.
    QTest::mouseClick(w->ImageAlarmes, Qt::LeftButton);
    EXPECT_TRUE(list()->isVisible());
    // And F8 again, from the main window, brings the open list forward with the focus.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    pressF8();
    EXPECT_TRUE(QTest::qWaitForWindowActive(list()));
}

// A selected row keeps its state's colour; the list opens on "Ativos" whatever tab it was closed
// on; the history's state column holds its longest text; the custom panel's bell is the banner's.
TEST_F(AlarmWindow, TheListKeepsColoursTabAndTextsAsTheOperatorNeedsThem) {
    value(QStringLiteral("6"), 95);
    pressF8();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list()));
    QTableWidget* grid = list()->GridAtivos;
    selectRow(0);
    ASSERT_EQ(1, grid->selectionModel()->selectedRows().size());
    const QImage shot = grid->viewport()->grab().toImage();
    test::saveShot(list()->grab().toImage(), QStringLiteral("alarmes-selecionado"));
    // Samples the middle of column 0, 6 pixels below the top of the selected row.
    const QPoint inside(grid->columnViewportPosition(0) + grid->columnWidth(0) / 2,
                        grid->rowViewportPosition(0) + 6);
    EXPECT_EQ(alarmStateLook(center().listed().at(0)).back.rgb(), shot.pixelColor(inside).rgb())
        << "the state's colour under the selection";

    // The right arrow on the tab bar moves to the history tab, index 1.
    QTest::keyClick(list()->Tabs->findChild<QTabBar*>(), Qt::Key_Right);
    ASSERT_EQ(1, list()->Tabs->currentIndex());
    QFont bold = list()->GridHistorico->font();
    bold.setBold(true);
    // Column 0 must be wider than the longest state text in bold, plus 12 pixels.
    EXPECT_GT(list()->GridHistorico->columnWidth(0),
              QFontMetrics(bold).horizontalAdvance(QStringLiteral("normalizado, não reconhecido")) +
                  12)
        << "the state is not cut";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_FALSE(list()->isVisible());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    pressF8();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list()));
    EXPECT_EQ(0, list()->Tabs->currentIndex()) << "F8 opens on \"Ativos\"";
    EXPECT_EQ(grid, QApplication::focusWidget());

    // Both bells must have the same size.
    EXPECT_EQ(w->ImageAlarmes->size(), w->ImageAlarmesPainel->size());
}

// The pop-up opens beside the "Opções..." password box, not over it, and the typing goes on
// into the box.
TEST_F(AlarmWindow, ThePopUpLeavesThePasswordBoxInSight) {
    pressF8();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list()));
    TFormAlarme* popup = w->windows().FormAlarme;
    // checked keeps the poll's work to a single run.
    bool checked = false;
    QTimer poll;
    poll.setInterval(20);
    // The password box is modal, so the click on ButtonOpcoes below returns only when it closes.
    // This timer fires inside the box's event loop and does the typing and the checks there.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<AlarmPasswordDialog*>(QApplication::activeModalWidget());
        if (box == nullptr || checked || !box->isVisible())
            return;
        checked = true;
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
        // An alarm raised while the box is open shows the pop-up. The pop-up must not cover the
        // box or take its focus.
        value(QStringLiteral("6"), 95);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_FALSE(popup->frameGeometry().intersects(box->frameGeometry()))
            << "pop-up " << popup->frameGeometry().top() << ".." << popup->frameGeometry().bottom()
            << ", box " << box->frameGeometry().top() << ".." << box->frameGeometry().bottom();
        EXPECT_EQ(box->Edit1, QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("cd"));
        EXPECT_EQ("abcd", box->Edit1->text());
        // Escape closes the box, which lets the click return.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    poll.start();
    QTest::mouseClick(list()->ButtonOpcoes, Qt::LeftButton);
    // Proves the poll found the box at all.
    EXPECT_TRUE(checked);
}

// The main window hides behind the custom panel: the panel carries the bell and F8, and an
// acknowledgement in the list shows on the panel's bell and takes the pop-up away.
TEST_F(AlarmWindow, AcknowledgedInTheListShowsOnTheCustomPanelAndClosesThePopUp) {
    // Point 6 is stored with the local name "Tanque 6" and type "ENTRADA ANC".
    data.storePoint({.ns = "0000123", .io = "6", .local = "Tanque 6", .tipo = "ENTRADA ANC"});
    w->showAlarm(QStringLiteral("Alarme alto em Tanque 6 ! ")); // as the link shows it
    QCoreApplication::processEvents();
    value(QStringLiteral("6"), 95);
    TFormAlarme* popup = w->windows().FormAlarme;
    ASSERT_TRUE(popup->isVisible());
    w->TimerAlarmesTimer();
    EXPECT_TRUE(popup->isVisible()) << "unacknowledged, it stays";

    {
        PointTable& t = w->panel().table();
        auto lock = t.lock();
        // The flag is set under the table lock, and then the grid timer slot runs once.
        t.TimerAtualizaGrid_Enabled = true;
    }
    w->TimerAtualizaGridTimer();
    // A click on Image2 brings up the custom panel, which the main window hides behind.
    QTest::mouseClick(w->Image2, Qt::LeftButton);
    TFormPainel* painel = w->windows().FormPainel;
    ASSERT_TRUE(QTest::qWaitForWindowActive(painel));
    EXPECT_EQ(1, w->ImageAlarmesPainel->count());
    EXPECT_EQ("Alarmes: 1 não reconhecido(s)", w->ImageAlarmesPainel->accessibleName());
    test::saveShot(painel->grab().toImage(), QStringLiteral("painel-sino"));

    pressF8();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list()));
    selectRow(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ("ativo, reconhecido", state(0));
    // After this tick the acknowledged alarm leaves the panel's bell at 0 and takes the pop-up
    // away.
    w->TimerAlarmesTimer();
    EXPECT_EQ(0, w->ImageAlarmesPainel->count());
    EXPECT_FALSE(popup->isVisible()) << "nothing left for it to announce";

    // A new alarm shows it again; the bell on the panel opens the list too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // A new message and a low alarm on point 7 bring the pop-up back.
    w->showAlarm(QStringLiteral("Alarme baixo em Tanque 7 ! "));
    QCoreApplication::processEvents();
    value(QStringLiteral("7"), 5);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(1, w->ImageAlarmesPainel->count());
    QTest::mouseClick(w->ImageAlarmesPainel, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitForWindowActive(list()));
}

TEST_F(AlarmWindow, AnAcknowledgementJustBeforeClosingIsKept) {
    value(QStringLiteral("6"), 95);
    value(QStringLiteral("7"), 95);
    // No alarm step follows this acknowledgement of point 7. After the close and a new window, it
    // is still in the list and in BD_Eventos.
    center().acknowledge({center().listed().at(0).id}); // no alarm step after it
    w->close();
    w.reset();
    // A new window on the same data folder stands for the restart.
    w = std::make_unique<TZUW_Mobile>(clock, LocaleFormats::brazilian());
    w->createWindows();
    w->show();
    ASSERT_EQ(2u, center().listed().size());
    // Point 7 was raised last, so it is the first row.
    EXPECT_EQ("ativo, reconhecido", alarmStateText(center().listed()[0]));
    EXPECT_EQ("ativo, não reconhecido", alarmStateText(center().listed()[1]));
    EXPECT_EQ("1",
              test::sqlValue(data.database(),
                             QStringLiteral("SELECT COUNT(*) FROM BD_Eventos WHERE "
                                            "Descricao = 'RECONHECIDO' AND Nome = 'Tanque 7'")));
}

TEST_F(AlarmWindow, ReconhecerTodosAndSilenciarWithTheMouse) {
    // With repetition on, an unacknowledged alarm sounds again every five seconds of the fake
    // clock.
    center().setSoundRepeat(true);
    value(QStringLiteral("6"), 95);
    clock.advanceSecs(5);
    w->TimerAlarmesTimer();
    EXPECT_EQ(1, center().repeatedSounds()) << "again five seconds later";

    pressF8();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list()));
    QTest::mouseClick(list()->ButtonSilenciar, Qt::LeftButton);
    // Four more five-second ticks after Silenciar add no repeat.
    for (int i = 0; i < 4; ++i) {
        clock.advanceSecs(5);
        w->TimerAlarmesTimer();
    }
    EXPECT_EQ(1, center().repeatedSounds()) << "silenced";
    EXPECT_EQ(1, w->ImageAlarmes->count()) << "silence acknowledges nothing";

    value(QStringLiteral("8"), 99); // a new alarm ends the silence and sounds at once
    // value ticks too, so the new alarm sounds at once, giving 2. Five seconds later the count is
    // 3.
    EXPECT_EQ(2, center().repeatedSounds());
    clock.advanceSecs(5);
    w->TimerAlarmesTimer();
    EXPECT_EQ(3, center().repeatedSounds());

    QTest::mouseClick(list()->ButtonReconhecerTodos, Qt::LeftButton);
    w->TimerAlarmesTimer();
    // Once all are acknowledged the bell is 0, and later ticks sound nothing.
    EXPECT_EQ(0, w->ImageAlarmes->count());
    clock.advanceSecs(5);
    w->TimerAlarmesTimer();
    EXPECT_EQ(3, center().repeatedSounds()) << "nothing left to acknowledge";
}

// Acknowledged while still out of limits, with Enter or "Reconhecer todos": the pop-up goes and
// the values that stay out do not bring it back, nor does their return.
TEST_F(AlarmWindow, AnAlarmAcknowledgedWhileActiveDoesNotReopenThePopUp) {
    TFormAlarme* popup = w->windows().FormAlarme;
    value(QStringLiteral("6"), 95);
    ASSERT_TRUE(popup->isVisible());
    // The pop-up shows the text for a high alarm on Tanque 6.
    EXPECT_EQ("Alarme alto em Tanque 6 ! ", popup->Label1->text());

    w->StringGrid1->setFocus();
    pressF8();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list()));
    selectRow(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ("ativo, reconhecido", state(0));
    for (int i = 0; i < 8; ++i) {
        clock.advanceSecs(1);
        // i % 2 alternates 95 and 96 each second, so the value changes while staying above 90.
        value(QStringLiteral("6"), 95 + i % 2);
        QCoreApplication::processEvents();
        EXPECT_FALSE(popup->isVisible()) << "tick " << i;
    }
    value(QStringLiteral("6"), 50);
    list()->refresh();
    EXPECT_EQ(0, list()->GridAtivos->rowCount());
    EXPECT_FALSE(popup->isVisible());

    // Two new alarms, low on point 7 and high on point 8, bring the pop-up back.
    value(QStringLiteral("7"), 5);
    value(QStringLiteral("8"), 99);
    ASSERT_TRUE(popup->isVisible());
    QTest::mouseClick(list()->ButtonReconhecerTodos, Qt::LeftButton);
    for (int i = 0; i < 4; ++i) {
        value(QStringLiteral("7"), 5);
        value(QStringLiteral("8"), 99);
        EXPECT_FALSE(popup->isVisible()) << "tick " << i;
    }
}

TEST_F(AlarmWindow, HistoryIsFilteredAndExported) {
    // Point 6 is raised and returns, then point 9 is raised low 60 s later. Both are acknowledged,
    // so the history holds two rows.
    value(QStringLiteral("6"), 95);
    value(QStringLiteral("6"), 50);
    clock.advanceSecs(60);
    value(QStringLiteral("9"), 2);
    center().acknowledgeAll();
    w->TimerAlarmesTimer();

    pressF8();
    // The spy exists before the tab changes, so the first historyLoaded is not missed.
    QSignalSpy loaded(list(), &TFormAlarmes::historyLoaded);
    QTest::keyClick(list()->Tabs->findChild<QTabBar*>(), Qt::Key_Right);
    ASSERT_EQ(1, list()->Tabs->currentIndex());
    ASSERT_TRUE(loaded.wait(5000));
    // Newest first: Tanque 9 on top, point 6's closed alarm below it.
    ASSERT_EQ(2, list()->GridHistorico->model()->rowCount());
    EXPECT_EQ("Tanque 9", list()->GridHistorico->model()->index(0, 2).data().toString());
    EXPECT_EQ("normalizado, reconhecido",
              list()->GridHistorico->model()->index(1, 0).data().toString());
    test::saveShot(list()->grab().toImage(), QStringLiteral("alarmes-historico"));

    list()->EditPonto->setFocus();
    QTest::keyClicks(list()->EditPonto, QStringLiteral("tanque 6"));
    QTest::keyClick(list()->EditPonto, Qt::Key_Return);
    ASSERT_TRUE(loaded.wait(5000));
    ASSERT_EQ(1, list()->GridHistorico->model()->rowCount());

    // A start date one day after the alarms empties the list.
    list()->EditDe->setText(QStringLiteral("03/03/2026"));
    QTest::mouseClick(list()->ButtonFiltrar, Qt::LeftButton);
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(0, list()->GridHistorico->model()->rowCount());

    // An impossible date is reported in LabelHistorico, which the test reads right after the
    // click.
    list()->EditDe->setText(QStringLiteral("31/02/2026"));
    QTest::mouseClick(list()->ButtonFiltrar, Qt::LeftButton);
    EXPECT_EQ("Data inválida: use dd/mm/aaaa.", list()->LabelHistorico->text());

    list()->EditDe->setText(QStringLiteral("02/03/2026"));
    list()->EditPonto->clear();
    QTest::mouseClick(list()->ButtonFiltrar, Qt::LeftButton);
    ASSERT_TRUE(loaded.wait(5000));
    // Cleared so that the only message left is the export's.
    messages.clear();
    QTest::mouseClick(list()->ButtonExportar, Qt::LeftButton);
    ASSERT_EQ(1, messages.size());
    const QString prefix = QStringLiteral("Histórico exportado para \"");
    ASSERT_TRUE(messages[0].startsWith(prefix)) << messages[0].toStdString();
    // The file path sits between the prefix and the last two characters of the message.
    QFile csv(messages[0].mid(prefix.size()).chopped(2));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << csv.fileName().toStdString();
    // Lines end with CRLF. The header comes first, then Tanque 9 as the newest row.
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Estado;Início;Ponto"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Tanque 9")));
}

// Answers the modal dialogs as they open: the password with `password`, then the options.
class ModalOperator {
public:
    // Polls every 20 ms for the active modal widget and answers each new dialog once.
    ModalOperator(QString password, std::function<void(TAlarmOptions&)> options)
        : password_(std::move(password))
        , options_(std::move(options)) {
        poll_.setInterval(20);
        QObject::connect(&poll_, &QTimer::timeout, [this] { answer(); });
        poll_.start();
    }
    int passwords = 0, optionDialogs = 0;

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        // The QPointers become null when their dialog is destroyed, so a later dialog at the same
        // address still counts as new.
        if (auto* p = qobject_cast<AlarmPasswordDialog*>(modal); p && p != lastPassword_) {
            lastPassword_ = p;
            ++passwords;
            QTest::keyClicks(p->Edit1, password_);
            QTest::keyClick(p->Edit1, Qt::Key_Return);
        } else if (auto* o = qobject_cast<TAlarmOptions*>(modal); o && o != lastOptions_) {
            lastOptions_ = o;
            ++optionDialogs;
            options_(*o);
        }
    }
    QString password_;
    std::function<void(TAlarmOptions&)> options_;
    QTimer poll_;
    QPointer<QWidget> lastPassword_, lastOptions_;
};

TEST_F(AlarmWindow, OptionsAreBehindTheSoftwarePasswordAndStored) {
    pressF8();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list()));
    {
        // The right password plus "x" is a wrong one.
        ModalOperator op(w->panel().softwarePassword() + QStringLiteral("x"),
                         [](TAlarmOptions& o) { o.reject(); });
        QTest::mouseClick(list()->ButtonOpcoes, Qt::LeftButton);
        EXPECT_EQ(1, op.passwords);
        EXPECT_EQ(0, op.optionDialogs);
        // One password prompt, no options dialog, and the message "Senha INCORRETA!".
        EXPECT_EQ(QStringList{"Senha INCORRETA!"}, messages);
    }
    {
        // Each ModalOperator lives in its own block, so its timer is gone before the next one
        // starts.
        ModalOperator op(w->panel().softwarePassword(), [](TAlarmOptions& o) {
            // Ticks CheckSom and CheckNormalizado, then saves with ButtonGravar.
            QTest::mouseClick(o.CheckSom, Qt::LeftButton);
            QTest::mouseClick(o.CheckNormalizado, Qt::LeftButton);
            QTest::mouseClick(o.findChild<QPushButton*>(QStringLiteral("ButtonGravar")),
                              Qt::LeftButton);
        });
        QTest::mouseClick(list()->ButtonOpcoes, Qt::LeftButton);
        EXPECT_EQ(1, op.optionDialogs);
    }
    EXPECT_TRUE(center().soundRepeat());
    EXPECT_TRUE(center().returnEvents());
    EXPECT_EQ("1", test::sqlValue(data.database(),
                                  QStringLiteral("SELECT Valor FROM Alarmes_Opcoes WHERE Chave = "
                                                 "'eventos_normalizado'")));
    // With eventos_normalizado on, the return of point 6 now queues a NORMALIZADO event.
    value(QStringLiteral("6"), 95);
    value(QStringLiteral("6"), 50);
    EXPECT_TRUE(queuedEvents().contains("NORMALIZADO/Tanque 6"));
    EXPECT_EQ("1", test::sqlValue(data.database(),
                                  QStringLiteral("SELECT Valor FROM Alarmes_Opcoes WHERE Chave = "
                                                 "'som_repetido'")));
}

} // namespace
} // namespace telvara
