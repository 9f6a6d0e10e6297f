/*
 * Drives the panel's main window the way an operator would, with real mouse clicks and key presses
 * sent to whichever widget has the focus. It checks which windows open, what the grid and labels
 * show, and what reaches the configuration, the server and the database. The fixture class adds
 * activate, click and key helpers used by most tests. Several tests call the window's timer
 * handlers directly rather than waiting for their timers. One test replaces the message hook with
 * a nested event loop so it behaves like a modal box left open. The last test builds its own
 * window over a file that is not a database.
 */
#include "audit/ui/FormAuditoria.h"
#include "core/DataRoot.h"
#include "health/ui/HealthWindow.h"
#include "net/TcpServer.h"
#include "operator/ui/FormAlarme.h"
#include "operator/ui/FormControl.h"
#include "operator/ui/Form_hELP.h"
#include "records/ui/FormTotal.h"
#include "records/ui/Form_Registros.h"
#include "support/DataFolder.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/MainWindowFixture.h"
#include "support/PointRows.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"
#include "ui/RealMessageBoxes.h"
#include "ui/ZUW_Mobile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

#include <unistd.h>

using namespace telvara;

namespace {

// The shared main window fixture, with the operator's clicks and keys.
class MainWindow : public test::MainWindow {
protected:
    // Returns false when the window does not become active within QTest's default wait, so a test
    // can assert on it before sending keys that would otherwise reach another window.
    [[nodiscard]] static bool activate(QWidget* window) {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }
    static void click(QWidget* widget) {
        // Clicks the widget's centre, then lets pending events run, so anything the click queued
        // has acted before the test checks.
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCoreApplication::processEvents();
    }
    // A key pressed and released on the widget that has the keyboard focus.
    [[nodiscard]] static testing::AssertionResult key(Qt::Key k) {
        // The key goes to the current focus widget, not a fixed one, so the test exercises
        // whatever the window's own focus handling chose; with no focus the press would be lost,
        // so it is reported as a failure instead.
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr)
            return testing::AssertionFailure() << "no widget has the keyboard focus";
        QTest::keyClick(focus, k);
        QCoreApplication::processEvents();
        return testing::AssertionSuccess();
    }
    bool portFieldsVisible() const {
        return w->LabelPorta->isVisible() && w->Label_IP_Superv->isVisible() &&
               w->EditPorta->isVisible() && w->EditIPSuperv->isVisible() &&
               w->ButtonPorta->isVisible();
    }
    // This is not simply the negation of portFieldsVisible: a partly shown set of fields makes
    // both helpers false, so a half-toggled state fails either check.
    bool portFieldsHidden() const {
        return !w->LabelPorta->isVisible() && !w->Label_IP_Superv->isVisible() &&
               !w->EditPorta->isVisible() && !w->EditIPSuperv->isVisible() &&
               !w->ButtonPorta->isVisible();
    }
};

} // namespace

TEST_F(MainWindow, StartsListeningWithItsTimersRunning) {
    EXPECT_EQ("ZUW_Mobile", w->objectName());
    EXPECT_EQ(kBareCaption, w->windowTitle());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_TRUE(w->panel().server().running());
    EXPECT_EQ(58, w->Rectangle1->height());
    EXPECT_EQ(501, w->StringGrid1->rowCount());
    EXPECT_EQ("Número", w->StringGrid1->horizontalHeaderItem(0)->text());
    EXPECT_TRUE(w->StringGrid1->isColumnHidden(21) && w->StringGrid1->isColumnHidden(22));
    EXPECT_FALSE(w->Image2->isEnabled());
    // Each timer must already be active right after construction, with exactly the interval listed
    // here.
    const std::pair<PanelTimer, int> design[] = {{PanelTimer::TimerRegLog, 500},
                                                 {PanelTimer::TimerAtualizaGrid, 4000},
                                                 {PanelTimer::Timer_Carrega_Banco, 4500},
                                                 {PanelTimer::TimerSuperv, 5000},
                                                 {PanelTimer::TimerOut, 7500},
                                                 {PanelTimer::TimerNinguemConectou, 15000},
                                                 {PanelTimer::TimerRegTot, 1000}};
    for (const auto& [t, ms] : design) {
        EXPECT_TRUE(w->timer(t)->isActive());
        EXPECT_EQ(ms, w->timer(t)->interval());
    }
}

// Each case puts the focus somewhere different and then tries every command key; the F9 pair and
// the F7 toggle show that each press acts once, since a press handled twice would leave the state
// unchanged.
TEST_F(MainWindow, EachCommandKeyActsOnceWhicheverWidgetHasTheFocus) {
    struct Case {
        const char* what;
        std::function<void()> focus;
    };
    const std::vector<Case> cases{
        {"the grid",
         [&] {
             w->StringGrid1->setFocus();
         }},
        {"an edit",
         [&] {
             // The port edits are hidden until F7, so the fields are opened first to make the edit
             // clickable; this case then reaches the F7 check below with the fields already open.
             w->StringGrid1->setFocus();
             ASSERT_TRUE(key(Qt::Key_F7));
             click(w->EditIPSuperv);
         }},
        {"the window itself",
         [&] {
             w->setFocus();
         }},
    };
    const std::vector<std::pair<Qt::Key, QWidget*>> windows{
        {Qt::Key_F1, w->windows().Form_hELP},  {Qt::Key_F2, w->windows().Form_Registros},
        {Qt::Key_Tab, w->windows().FormTotal}, {Qt::Key_F12, w->windows().Saude},
        {Qt::Key_F10, w->windows().Auditoria},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(activate(w.get()));
        ASSERT_NO_FATAL_FAILURE(k.focus());
        // The focus is remembered so it can be put back after each opened window closes; without
        // that, the next key would start from the main window's default focus and not test this
        // case.
        QWidget* const focused = QApplication::focusWidget();
        ASSERT_NE(nullptr, focused);
        ASSERT_TRUE(key(Qt::Key_F9));
        EXPECT_TRUE(w->Memo1->isVisible()) << "F9 shows the memo";
        ASSERT_TRUE(key(Qt::Key_F9));
        EXPECT_FALSE(w->Memo1->isVisible()) << "a second F9 hides it";
        for (const auto& [command, window] : windows) {
            ASSERT_TRUE(key(command));
            EXPECT_TRUE(window->isVisible()) << "key " << static_cast<int>(command);
            window->close();
            ASSERT_TRUE(activate(w.get()));
            focused->setFocus();
        }
        const bool fieldsWereOpen = portFieldsVisible();
        ASSERT_TRUE(key(Qt::Key_F7));
        EXPECT_EQ(!fieldsWereOpen, portFieldsVisible()) << "F7 toggles the port fields once";
        // The toggle opens the fields in the cases that started with them closed; a second F7
        // closes them, so every case ends, and the next begins, with them hidden.
        if (portFieldsVisible()) {
            ASSERT_TRUE(key(Qt::Key_F7));
        }
        EXPECT_TRUE(portFieldsHidden());
    }
}

// A window opened by its key and left behind the main window comes forward at the next press of
// that key, with the keyboard focus, so that the operator sees the key work.
TEST_F(MainWindow, CommandKeysBringTheirOpenWindowForward) {
    const std::vector<std::pair<Qt::Key, QWidget*>> windows{
        {Qt::Key_F1, w->windows().Form_hELP},  {Qt::Key_F2, w->windows().Form_Registros},
        {Qt::Key_Tab, w->windows().FormTotal}, {Qt::Key_F12, w->windows().Saude},
        {Qt::Key_F10, w->windows().Auditoria},
    };
    for (const auto& [command, window] : windows) {
        SCOPED_TRACE(window->objectName().toStdString());
        ASSERT_TRUE(activate(w.get()));
        w->StringGrid1->setFocus();
        ASSERT_TRUE(key(command));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << "opened by its key";
        // Reactivating the main window leaves the opened window visible behind it; this is the
        // state the second press must undo.
        ASSERT_TRUE(activate(w.get()));
        ASSERT_TRUE(window->isVisible()) << "left open behind the main window";
        ASSERT_TRUE(key(command));
        EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "the second press brings it forward";
        ASSERT_NE(nullptr, QApplication::focusWidget());
        // The focus widget's top-level window is compared, not only the active window, so the
        // keyboard focus must have moved into the window as well.
        EXPECT_EQ(window, QApplication::focusWidget()->window());
        window->close();
    }
}

// The health and audit pictures on the banner open their windows, and bring them forward again.
TEST_F(MainWindow, BannerPicturesOpenTheirWindows) {
    struct Case {
        QLabel* picture;
        QWidget* window;
        const char* tip;
        const char* name;
        const char* title;
    };
    const Case cases[] = {
        {w->ImageSaude, w->windows().Saude, "Saúde dos módulos (F12)", "Saúde dos módulos",
         "Saúde dos módulos"},
        {w->ImageAuditoria, w->windows().Auditoria, "Auditoria (F10)", "Auditoria", "Auditoria"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QString::fromUtf8(c.tip), c.picture->toolTip());
        EXPECT_EQ(QString::fromUtf8(c.name), c.picture->accessibleName());
        EXPECT_FALSE(c.picture->pixmap().isNull());
        // The first press opens the window; the second, made after the main window is active
        // again, must bring the already open window forward.
        for (int press = 0; press < 2; ++press) {
            ASSERT_TRUE(activate(w.get()));
            click(c.picture);
            EXPECT_TRUE(QTest::qWaitForWindowActive(c.window)) << "press " << press;
        }
        EXPECT_EQ(QString::fromUtf8(c.title), c.window->windowTitle());
        c.window->close();
    }
}

// The banner's double click shows the software password in a box titled with the main window's
// caption, and nothing of it goes to standard error, where a service manager's journal would
// keep it.
TEST_F(MainWindow, BannerPasswordBoxLeavesNothingOnStandardError) {
    ASSERT_TRUE(activate(w.get()));
    w->setCaption("Telvara - Painel de Controle - 1 módulo");
    QCoreApplication::processEvents();
    QTemporaryDir dir;
    const QString errFile = dir.filePath("err");
    // Flushes stdio before descriptor 2 is swapped, so output buffered earlier does not land in
    // the capture file.
    std::fflush(stderr);
    // A duplicate of the real standard error is kept so that it can be restored; dup2 then points
    // descriptor 2 at the file.
    const int savedErr = ::dup(2);
    ASSERT_GE(savedErr, 0);
    std::FILE* err = std::fopen(errFile.toLocal8Bit().constData(), "w");
    ASSERT_NE(nullptr, err);
    ::dup2(::fileno(err), 2);
    {
        // boxes.seen collects the boxes shown while this object lives; two are expected, the
        // password box and the plain warning.
        test::RealMessageBoxes boxes;
        // Row 0, column 1 is selected first, then the banner is double clicked; the modal box test
        // below uses the same two steps to open the password box.
        QTest::mouseClick(
            w->StringGrid1->viewport(), Qt::LeftButton, {},
            w->StringGrid1->visualRect(w->StringGrid1->model()->index(0, 1)).center());
        QTest::mouseDClick(w->Rectangle1, Qt::LeftButton, {}, QPoint(200, 20));
        w->ShowMsg("Aviso sem segredo"); // a message that is no secret is still said there
        // Standard error is restored before any assertion can fail and return early, so a failing
        // test does not leave later output going to the file.
        std::fflush(stderr);
        ::dup2(savedErr, 2);
        ::close(savedErr);
        std::fclose(err);
        ASSERT_EQ(2u, boxes.seen.size());
        EXPECT_EQ("Senha : " + kInitialSenhaSoftware, boxes.seen[0].text);
        EXPECT_EQ("Telvara - Painel de Controle - 1 módulo", boxes.seen[0].title);
        EXPECT_EQ(w.get(), boxes.seen[0].parent);
        test::saveShot(boxes.seen[0].windowBelow, "box-senha");
        test::saveShot(boxes.seen[0].picture, "box-senha-only");
    }
    const QByteArray written = test::fileBytes(errFile);
    // Each line starts with the program's name and the level ("telvara: erro: "), and the name
    // reads like the initial password: only what follows them counts.
    QByteArray withoutPrefix;
    for (const QByteArray& line : written.split('\n')) {
        const int level = line.indexOf(": ");
        // For the line "telvara: erro: Aviso sem segredo" the first ": " is at 7 and the second at
        // 13, so mid(15) keeps "Aviso sem segredo"; lines without ": " are kept whole.
        withoutPrefix += (level < 0 ? line : line.mid(line.indexOf(": ", level + 2) + 2)) + '\n';
    }
    EXPECT_FALSE(withoutPrefix.contains(kInitialSenhaSoftware.toUtf8())) << written.constData();
    // The word itself must not appear anywhere, prefix included.
    EXPECT_FALSE(written.contains("Senha")) << written.constData();
    EXPECT_TRUE(written.contains("Aviso sem segredo")) << written.constData();
}

TEST_F(MainWindow, F7ShowsTheStoredPortAndASecondF7HidesItWithoutSaving) {
    ASSERT_TRUE(activate(w.get()));
    w->StringGrid1->setFocus();
    ASSERT_TRUE(key(Qt::Key_F7));
    EXPECT_TRUE(portFieldsVisible());
    EXPECT_EQ(port, w->EditPorta->text());
    EXPECT_EQ("127.0.0.9", w->EditIPSuperv->text());
    click(w->EditPorta);
    // Ctrl+A selects the whole field, so the typed port replaces the old one instead of being
    // appended to it.
    QTest::keyClick(w->EditPorta, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w->EditPorta, "6001");
    ASSERT_TRUE(key(Qt::Key_F7));
    EXPECT_TRUE(portFieldsHidden());
    // The edit is discarded: the stored configuration still holds the fixture's port.
    EXPECT_EQ(port, w->panel().config().read().Porta);
}

TEST_F(MainWindow, F7ANewPortAndOkMoveTheServer) {
    ASSERT_TRUE(activate(w.get()));
    w->StringGrid1->setFocus();
    ASSERT_TRUE(key(Qt::Key_F7));
    ASSERT_TRUE(portFieldsVisible());
    // A port that is free at this moment, so the server can bind it when it moves.
    const QString newPort = QString::number(test::freePort());
    click(w->EditPorta);
    QTest::keyClick(w->EditPorta, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w->EditPorta, newPort);
    click(w->ButtonPorta);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_TRUE(portFieldsHidden());
    EXPECT_TRUE(w->panel().server().running());
    EXPECT_EQ(newPort, QString::number(w->panel().server().boundPort()));
    EXPECT_EQ(newPort, w->panel().config().read().Porta);
}

TEST_F(MainWindow, FocusArrivingOnTheGridOpensNoDialog) {
    // A fresh window whose table has a row in use before the grid first gets the focus.
    w.reset();
    w = std::make_unique<TZUW_Mobile>(clock, LocaleFormats::brazilian());
    w->createWindows();
    test::appendRow(w->panel().table(), {.numero = "1000001"});
    w->show();
    ASSERT_TRUE(activate(w.get()));
    EXPECT_EQ(w->StringGrid1, QApplication::focusWidget());
    EXPECT_FALSE(w->windows().FormControl->isVisible());
    EXPECT_EQ(w.get(), QApplication::activeWindow()) << "the next key still reaches the window";
}

TEST_F(MainWindow, ColumnsZeroToSevenAreNeverEdited) {
    // Row 0 painted and then emptied by a reset, row 5 never painted: neither is in use.
    test::appendRow(w->panel().table(), {.numero = "1000001"});
    {
        auto l = w->panel().table().lock();
        // The flag is set under the table's lock and the handler is then called directly, as in
        // the grid test below, so that tick paints row 0.
        w->panel().table().TimerAtualizaGrid_Enabled = true;
    }
    w->TimerAtualizaGridTimer();
    ASSERT_TRUE(activate(w.get()));
    w->StringGrid1->setFocus();
    // F6 resets the table, emptying row 0 as the next line checks; row 0 and the never painted row
    // 5 are then both rows not in use.
    ASSERT_TRUE(key(Qt::Key_F6));
    ASSERT_EQ("", w->StringGrid1->item(0, 0)->text());
    for (const int row : {0, 5}) {
        // Only the col::Valor column may open an editor, recognised as a QLineEdit focus widget
        // inside the grid.
        for (int column = 0; column <= col::Valor; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << column);
            const QRect cell =
                w->StringGrid1->visualRect(w->StringGrid1->model()->index(row, column));
            QTest::mouseClick(w->StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(w->StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
            QCoreApplication::processEvents();
            auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            const bool editing = editor && w->StringGrid1->isAncestorOf(editor);
            EXPECT_EQ(column == col::Valor, editing);
            // Escape cancels the edit, so the next cell's click starts from the grid and not from
            // the editor.
            if (editing)
                QTest::keyClick(editor, Qt::Key_Escape);
        }
    }
}

TEST_F(MainWindow, InputsAndIconsHaveAccessibleNames) {
    const std::vector<std::pair<QWidget*, QString>> cases{
        {w->EditPorta, "Porta"},
        {w->EditIPSuperv, "IP Superv"},
        {w->StringGrid1, "Pontos"},
        {w->Memo1, "Números de série recebidos"},
        {w->Image2, "Painel personalizado"},
        {w->Image1, "Sair"},
    };
    for (const auto& [widget, name] : cases)
        EXPECT_EQ(name, widget->accessibleName()) << widget->objectName().toStdString();
}

TEST_F(MainWindow, ChangesFromConnectionThreadsArePostedToTheWindow) {
    // The setters run on another thread that is joined first, so any change they made directly
    // would already show; the title must stay the bare caption until processEvents runs what they
    // posted.
    std::thread([this] {
        w->setCaption("de outra thread");
        w->setLabelStatus("erro");
    }).join();
    EXPECT_EQ(kBareCaption, w->windowTitle()) << "nothing is done on the calling thread";
    QCoreApplication::processEvents();
    EXPECT_EQ("de outra thread", w->windowTitle());
    EXPECT_EQ("erro", w->LabelStatus->text());
}

TEST_F(MainWindow, GridShowsTheTableAtTheNextWorkingTick) {
    test::appendRow(w->panel().table(), {.numero = "1000001", .nome = "Portão"});
    {
        auto l = w->panel().table().lock();
        w->panel().table().TimerAtualizaGrid_Enabled = true;
    }
    w->TimerAtualizaGridTimer();
    EXPECT_EQ("1000001", w->StringGrid1->item(0, 0)->text());
    EXPECT_EQ("Portão", w->StringGrid1->item(0, 9)->text());
    EXPECT_TRUE(w->Image2->isEnabled());
    // With a row in use the grid interval drops from 4000 to 1000 ms; the F6 reset below brings it
    // back to 4000.
    EXPECT_EQ(1000, w->timer(PanelTimer::TimerAtualizaGrid)->interval());
    ASSERT_TRUE(activate(w.get()));
    w->StringGrid1->setFocus();
    ASSERT_TRUE(key(Qt::Key_F6));
    EXPECT_EQ("", w->StringGrid1->item(0, 0)->text()) << "the reset empties the grid rows";
    EXPECT_EQ(4000, w->timer(PanelTimer::TimerAtualizaGrid)->interval());
}

TEST_F(MainWindow, NoConnectionWarningAndBannerPassword) {
    // The handler is called directly: it gives the warning once and stops its own timer.
    w->TimerNinguemConectouTimer();
    ASSERT_EQ(1, messages.size());
    EXPECT_TRUE(messages[0].startsWith("Ceritfique-se que os módulos"));
    EXPECT_FALSE(w->timer(PanelTimer::TimerNinguemConectou)->isActive());
    // Cell selection and the banner double click go through the handlers here rather than input
    // events; the password text must be the last message.
    w->StringGrid1SelectCell(1, 0);
    w->Rectangle1DblClick();
    EXPECT_EQ("Senha : " + kInitialSenhaSoftware, messages.last());
}

// The message hook behaves like a real modal box left open: a nested event loop runs until the
// test has seen what it waits for. Meanwhile two log tables are missing, so both log timers fail
// with different texts; the event table comes back after a few failing ticks.
TEST_F(MainWindow, FailingLogWritesAreRetriedWhileAModalBoxIsOpenAndSaidOnceEach) {
    const QString db = DataRoot::databaseFile();
    QTimer* regLog = w->timer(PanelTimer::TimerRegLog);
    QTimer* regTot = w->timer(PanelTimer::TimerRegTot);
    // Real timers, quicker: what matters is that they keep firing while the box is open.
    regLog->setInterval(20);
    regTot->setInterval(20);
    // Renaming both log tables makes the event write and the totals write fail, each with its own
    // text.
    test::sqlExec(db,
                  "ALTER TABLE BD_Eventos RENAME TO Ev; ALTER TABLE RegTotalizador RENAME TO Tt");
    {
        auto lock = w->panel().table().lock();
        // A pending total gives the totals timer something to write, so it fails as well.
        w->panel().table().pushTotal(
            PendingTotal{"02/03/2026", "07:00:00", "1,0000", "l", "-", "t"});
    }
    // Failure notices are the visible QMessageBox children named AvisoFalha; the texts are sorted
    // so the checks do not depend on the order in which the notices opened.
    const auto visibleNotices = [this] {
        QStringList texts;
        for (QMessageBox* b : w->findChildren<QMessageBox*>("AvisoFalha"))
            if (b->isVisible())
                texts << b->text();
        texts.sort();
        return texts;
    };
    int ticks = 0, repairedAt = -1, writtenAt = -1;
    QStringList noticesWhileBothFail;
    // Counts event timer ticks; at the fifth tick, while both writes still fail, it records the
    // notices and restores the event table, then notes the first tick after which BD_Eventos holds
    // a row.
    QObject::connect(regLog, &QTimer::timeout, w.get(), [&] {
        ++ticks;
        if (repairedAt < 0 && ticks == 5) {
            noticesWhileBothFail = visibleNotices();
            test::sqlExec(db, "ALTER TABLE Ev RENAME TO BD_Eventos");
            repairedAt = ticks;
        }
        if (repairedAt >= 0 && writtenAt < 0 &&
            !test::sqlRows(db, "SELECT * FROM BD_Eventos").empty())
            writtenAt = ticks;
    });
    QStringList boxes;
    // The hook stands in for a modal box: it blocks in a nested event loop while the timers keep
    // firing, until two ticks after the repaired write or five seconds have passed.
    TZUW_Mobile::messageHook() = [&](QWidget*, const QString& text) {
        boxes << text;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (writtenAt >= 0 && ticks >= writtenAt + 2)
                loop.quit();
        });
        poll.start(10);
        // The five-second cap makes a write that never succeeds fail the assertions below instead
        // of hanging the test.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    };

    // The banner password box, opened by the operator: row 0, column 1, then a double click.
    QTest::mouseClick(w->StringGrid1->viewport(), Qt::LeftButton, {},
                      w->StringGrid1->visualRect(w->StringGrid1->model()->index(0, 1)).center());
    QTest::mouseDClick(w->Rectangle1, Qt::LeftButton, {}, QPoint(200, 20));

    // The password box must be the only text through the hook; the failing writes show their
    // notices without going through it.
    ASSERT_EQ(QStringList{"Senha : " + kInitialSenhaSoftware}, boxes)
        << "no box from a timer: " << boxes.join('\n').toStdString();
    ASSERT_GE(repairedAt, 0) << "the event timer stopped while the box was open";
    ASSERT_GE(writtenAt, 0) << "not written after the table came back";
    // The restored event table must be written within two ticks of coming back.
    EXPECT_LE(writtenAt - repairedAt, 2);
    ASSERT_EQ(2, noticesWhileBothFail.size()) << noticesWhileBothFail.join('\n').toStdString();
    EXPECT_TRUE(noticesWhileBothFail[0].contains("Ev") ||
                noticesWhileBothFail[0].contains("BD_Eventos"));
    EXPECT_TRUE(noticesWhileBothFail[1].contains("RegTotalizador"))
        << noticesWhileBothFail[1].toStdString();
    // Exactly one 'Iniciado' row: the retried event is written once, not once for each failed
    // tick.
    EXPECT_EQ(1u, test::sqlRows(db, "SELECT * FROM BD_Eventos WHERE Nome = 'Iniciado'").size());
    const QStringList left = visibleNotices();
    ASSERT_EQ(1, left.size()) << "the event notice closed once its write succeeded";
    EXPECT_TRUE(left[0].contains("RegTotalizador"));
    EXPECT_TRUE(w->LabelStatus->isVisible());
    EXPECT_TRUE(w->LabelStatus->text().contains("RegTotalizador"));
    EXPECT_TRUE(w->LabelStatus->text().contains("1 totalização(ões)"))
        << w->LabelStatus->text().toStdString();

    // Restoring the totals table and running one totals tick writes the pending total and clears
    // both the last notice and the status label.
    test::sqlExec(db, "ALTER TABLE Tt RENAME TO RegTotalizador");
    w->TimerRegTotTimer();
    EXPECT_TRUE(visibleNotices().isEmpty());
    EXPECT_FALSE(w->LabelStatus->isVisible());
    EXPECT_EQ(1u, test::sqlRows(db, "SELECT * FROM RegTotalizador").size());
}

// A file that is not a database is said on the window, not only in a box, and nothing serves.
TEST(MainWindowStart, NotADatabaseIsSaidOnTheWindowAndTheServerStaysStopped) {
    test::ensureApplication();
    test::DataFolder data;
    data.useAsRoot();
    QDir().mkpath(data.path("Orvanel"));
    QFile bad(data.database());
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' give SQLite a file that is not a database; the final check shows the
    // window leaves it untouched.
    bad.write(QByteArray(4096, 'x'));
    bad.close();
    QStringList boxes;
    TZUW_Mobile::messageHook() = [&](QWidget*, const QString& t) {
        boxes << t;
    };
    {
        test::FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
        TZUW_Mobile w(clock, LocaleFormats::brazilian());
        w.createWindows();
        w.show();
        QCoreApplication::processEvents();
        // A single box at start, and its text follows "Status: Servidor parado: " on the window's
        // status label.
        ASSERT_EQ(1, boxes.size());
        EXPECT_TRUE(boxes[0].contains("não é um banco de dados")) << boxes[0].toStdString();
        EXPECT_TRUE(w.LabelStatus->isVisible());
        EXPECT_EQ("Status: Servidor parado: " + boxes[0], w.LabelStatus->text());
        EXPECT_FALSE(w.panel().server().running());
    }
    EXPECT_EQ(QByteArray(4096, 'x'), test::fileBytes(data.database()))
        << "the file is left as it was";
}
