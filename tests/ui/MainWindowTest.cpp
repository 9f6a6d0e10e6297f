#include "core/ConfigRecord.h"
#include "core/DataRoot.h"
#include "core/SqlProbe.h"
#include "core/TableConnection.h"
#include "net/TcpServer.h"
#include "operator/ui/FormAlarme.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"
#include "ui/MainWindowFixture.h"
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
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace telvara;
using test::MainWindow;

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

TEST_F(MainWindow, F7ShowsTheStoredPortAndHidesWithoutSaving) {
    w->FormKeyUp(Qt::Key_F7);
    EXPECT_TRUE(w->LabelPorta->isVisible() && w->EditPorta->isVisible());
    EXPECT_EQ(port, w->EditPorta->text());
    EXPECT_EQ("10.9.8.7", w->EditIPSuperv->text());
    w->EditPorta->setText("6001");
    w->FormKeyUp(Qt::Key_F7);
    EXPECT_FALSE(w->LabelPorta->isVisible() || w->EditPorta->isVisible() ||
                 w->ButtonPorta->isVisible());
    EXPECT_EQ(port, w->panel().config().read().Porta);
}

TEST_F(MainWindow, F9TogglesTheSerialsMemo) {
    EXPECT_FALSE(w->Memo1->isVisible());
    w->FormKeyUp(Qt::Key_F9);
    EXPECT_TRUE(w->Memo1->isVisible());
    w->FormKeyUp(Qt::Key_F9);
    EXPECT_FALSE(w->Memo1->isVisible());
}

TEST_F(MainWindow, ChangesFromConnectionThreadsArePostedToTheWindow) {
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
    {
        auto l = w->panel().table().lock();
        auto& t = w->panel().table();
        t.Total_disp = 1;
        t.setCell(col::Numero, 0, "1000001");
        t.setCell(col::Nome, 0, "Portão");
        t.TimerAtualizaGrid_Enabled = true;
    }
    w->TimerAtualizaGridTimer();
    EXPECT_EQ("1000001", w->StringGrid1->item(0, 0)->text());
    EXPECT_EQ("Portão", w->StringGrid1->item(0, 9)->text());
    EXPECT_TRUE(w->Image2->isEnabled());
    EXPECT_EQ(1000, w->timer(PanelTimer::TimerAtualizaGrid)->interval());
    w->FormKeyUp(Qt::Key_F6);
    EXPECT_EQ("", w->StringGrid1->item(0, 0)->text()) << "the reset empties the grid rows";
    EXPECT_EQ(4000, w->timer(PanelTimer::TimerAtualizaGrid)->interval());
}

TEST_F(MainWindow, NoConnectionWarningAndBannerPassword) {
    w->TimerNinguemConectouTimer();
    ASSERT_EQ(1, messages.size());
    EXPECT_TRUE(messages[0].startsWith("Ceritfique-se que os módulos"));
    EXPECT_FALSE(w->timer(PanelTimer::TimerNinguemConectou)->isActive());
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
    test::sqlExec(db,
                  "ALTER TABLE BD_Eventos RENAME TO Ev; ALTER TABLE RegTotalizador RENAME TO Tt");
    {
        auto lock = w->panel().table().lock();
        w->panel().table().pushTotal(
            PendingTotal{"02/03/2026", "07:00:00", "1,0000", "l", "-", "t"});
    }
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
    TZUW_Mobile::messageHook() = [&](QWidget*, const QString& text) {
        boxes << text;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (writtenAt >= 0 && ticks >= writtenAt + 2)
                loop.quit();
        });
        poll.start(10);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    };

    // The banner password box, opened by the operator: row 0, column 1, then a double click.
    QTest::mouseClick(w->StringGrid1->viewport(), Qt::LeftButton, {},
                      w->StringGrid1->visualRect(w->StringGrid1->model()->index(0, 1)).center());
    QTest::mouseDClick(w->Rectangle1, Qt::LeftButton, {}, QPoint(200, 20));

    ASSERT_EQ(QStringList{"Senha : " + kInitialSenhaSoftware}, boxes)
        << "no box from a timer: " << boxes.join('\n').toStdString();
    ASSERT_GE(repairedAt, 0) << "the event timer stopped while the box was open";
    ASSERT_GE(writtenAt, 0) << "not written after the table came back";
    EXPECT_LE(writtenAt - repairedAt, 2);
    ASSERT_EQ(2, noticesWhileBothFail.size()) << noticesWhileBothFail.join('\n').toStdString();
    EXPECT_TRUE(noticesWhileBothFail[0].contains("Ev") ||
                noticesWhileBothFail[0].contains("BD_Eventos"));
    EXPECT_TRUE(noticesWhileBothFail[1].contains("RegTotalizador"))
        << noticesWhileBothFail[1].toStdString();
    EXPECT_EQ(1u, test::sqlRows(db, "SELECT * FROM BD_Eventos WHERE Nome = 'Iniciado'").size());
    const QStringList left = visibleNotices();
    ASSERT_EQ(1, left.size()) << "the event notice closed once its write succeeded";
    EXPECT_TRUE(left[0].contains("RegTotalizador"));
    EXPECT_TRUE(w->LabelStatus->isVisible());
    EXPECT_TRUE(w->LabelStatus->text().contains("RegTotalizador"));
    EXPECT_TRUE(w->LabelStatus->text().contains("1 totalização(ões)"))
        << w->LabelStatus->text().toStdString();

    test::sqlExec(db, "ALTER TABLE Tt RENAME TO RegTotalizador");
    w->TimerRegTotTimer();
    EXPECT_TRUE(visibleNotices().isEmpty());
    EXPECT_FALSE(w->LabelStatus->isVisible());
    EXPECT_EQ(1u, test::sqlRows(db, "SELECT * FROM RegTotalizador").size());
}

// A file that is not a database is said on the window, not only in a box, and nothing serves.
TEST(MainWindowStart, NotADatabaseIsSaidOnTheWindowAndTheServerStaysStopped) {
    test::ensureApplication();
    QTemporaryDir root;
    qputenv("TELVARA_ROOT", root.path().toLocal8Bit());
    QDir().mkpath(root.filePath("Orvanel"));
    QFile bad(root.filePath("Orvanel/Bd"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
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
        ASSERT_EQ(1, boxes.size());
        EXPECT_TRUE(boxes[0].contains("não é um banco de dados")) << boxes[0].toStdString();
        EXPECT_TRUE(w.LabelStatus->isVisible());
        EXPECT_EQ("Status: " + boxes[0], w.LabelStatus->text());
        EXPECT_FALSE(w.panel().server().running());
    }
    EXPECT_EQ(QByteArray(4096, 'x'), test::fileBytes(root.filePath("Orvanel/Bd")))
        << "the file is left as it was";
    qunsetenv("TELVARA_ROOT");
}
