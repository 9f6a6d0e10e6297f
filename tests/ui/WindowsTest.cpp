/*
 * Checks the operator and records windows as they are built. The checks cover each window's object
 * name, class name, caption and size, and whether the size is fixed. They also cover the password
 * dialogs' widgets, how the alarm window shows and hides, the help text line by line, and how the
 * two report windows follow their logs. All tests share one fixture, which makes the Qt
 * application once per suite. ReportWindowsTest adds a database in a data folder and a clock that
 * stands still, so the logs behave the same on every run.
 */
#include "operator/PointDialog.h"
#include "operator/ui/DigitarSenha.h"
#include "operator/ui/FormAlarme.h"
#include "operator/ui/FormControl.h"
#include "operator/ui/Form_hELP.h"
#include "operator/ui/SenhaComandar.h"
#include "points/PointTable.h"
#include "records/EventLog.h"
#include "records/TotalizerLog.h"
#include "records/ui/FormTotal.h"
#include "records/ui/Form_Registros.h"
#include "records/ui/Form_Senha_Apaga.h"

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "support/DataFolder.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace telvara {
namespace {

class WindowsTest : public ::testing::Test {
protected:
    // Runs once, before any widget is built; widgets cannot be made without a QApplication.
    static void SetUpTestSuite() { test::ensureApplication(); }
};

TEST_F(WindowsTest, EachWindowHasItsNamesCaptionAndSize) {
    // A fixed clock keeps the event timestamps the same on every run.
    test::FakeClock clock{QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7))};
    EventLog events(clock, LocaleFormats::brazilian(), 5);
    TotalizerLog totals(4);
    PointTable table;
    TableConnection bdValores;
    const LocaleFormats formats = LocaleFormats::brazilian();
    // The gate, the connection, the formats and the empty password are needed only to build the
    // PointDialog that TFormControl takes.
    CommandGate gate(table, events);
    const QString softwarePassword;
    PointDialog dialog(table, gate, bdValores, formats, softwarePassword);

    // `make` returns a new top-level widget that the loop owns. `fixed` means the window's minimum
    // and maximum sizes must both equal `size`.
    struct Case {
        std::function<QWidget*()> make;
        const char* instance;
        const char* className;
        QString caption;
        QSize size;
        bool fixed;
    };
    // Lambdas that capture by reference use locals of this test, which live until the loop ends.
    const Case cases[] = {
        {[] { return new TDigitarSenha; },
         "DigitarSenha",
         "telvara::TDigitarSenha",
         "SENHA",
         {222, 184},
         true},
        {[] { return new TForm_Senha_Apaga; },
         "Form_Senha_Apaga",
         "telvara::TForm_Senha_Apaga",
         "SENHA",
         {222, 184},
         true},
        {[] { return new TSenhaComandar; },
         "SenhaComandar",
         "telvara::TSenhaComandar",
         "SENHA",
         {222, 184},
         true},
        {[] { return new TFormAlarme; },
         "FormAlarme",
         "telvara::TFormAlarme",
         "ALARME",
         {394, 144},
         true},
        {[] { return new TForm_hELP; },
         "Form_hELP",
         "telvara::TForm_hELP",
         "AJUDA",
         {565, 450},
         false},
        {[&] { return new TFormControl(dialog, {}); },
         "FormControl",
         "telvara::TFormControl",
         QStringLiteral("Configurações"),
         {250, 500},
         true},
        {[&] { return new TForm_Registros(events); },
         "Form_Registros",
         "telvara::TForm_Registros",
         QStringLiteral("Relatório de Eventos"),
         {776, 568},
         false},
        {[&] { return new TFormTotal(totals); },
         "FormTotal",
         "telvara::TFormTotal",
         "Totalizador",
         {606, 487},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        // The unique_ptr deletes each window before the next one is built.
        std::unique_ptr<QWidget> w(c.make());
        EXPECT_EQ(w->objectName(), QLatin1String(c.instance));
        // className is the most derived class that has its own meta-object. A window class without
        // Q_OBJECT would report its base class here and fail.
        EXPECT_STREQ(w->metaObject()->className(), c.className);
        EXPECT_EQ(w->windowTitle(), c.caption);
        EXPECT_EQ(w->size(), c.size);
        // A fixed window must not be resizable, so its minimum and maximum sizes must both match.
        if (c.fixed) {
            EXPECT_EQ(w->minimumSize(), c.size);
            EXPECT_EQ(w->maximumSize(), c.size);
        }
    }
}

// All three dialogs derive from PasswordDialog, which exposes Label1, Edit1, Button1 and Button2.
// Button2 is absent on the erase dialog.
TEST_F(WindowsTest, PasswordDialogsMaskTheirEditAndLimitItsLength) {
    TDigitarSenha software;
    TSenhaComandar command;
    TForm_Senha_Apaga erase;
    struct Case {
        PasswordDialog* dialog;
        const char* label;
        int maxLength;
        bool sair;
    };
    for (const Case& c : {Case{&software, "Senha de acesso:", 12, true},
                          Case{&command, "Senha para comando:", 12, true},
                          Case{&erase, "Senha:", QLineEdit().maxLength(), false}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.dialog->Label1->text(), QLatin1String(c.label));
        EXPECT_EQ(c.dialog->Edit1->echoMode(), QLineEdit::Password);
        EXPECT_EQ(c.dialog->Edit1->maxLength(), c.maxLength);
        EXPECT_EQ(c.dialog->Button1->text(), QLatin1String("Ok"));
        // This is an ASSERT, so a missing Button2 stops the case before its text is read through a
        // null pointer.
        ASSERT_EQ(c.dialog->Button2 != nullptr, c.sair);
        if (c.sair) {
            EXPECT_EQ(c.dialog->Button2->text(), QLatin1String("Sair"));
        }
    }
}

// showAlarm returns true only when the window was hidden before, which is when the caller should
// start the sound. A repeated alarm updates the text and puts the window back in the centre.
TEST_F(WindowsTest, AlarmShowsCentredAndAsksForTheSoundOnlyWhenItWasHidden) {
    TFormAlarme alarme;
    EXPECT_EQ(alarme.Label1->text(), QLatin1String("ALARME"));
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    // The centre comes from the primary screen and the window's fixed 394×144 size. On a 1920×1080
    // screen it is (763, 468).
    const QPoint centre((desktop.width() - 394) / 2, (desktop.height() - 144) / 2);

    // The first show finds the window hidden, so it returns true.
    EXPECT_TRUE(alarme.showAlarm(QStringLiteral("Alarme baixo em Tanque ! ")));
    EXPECT_TRUE(alarme.isVisible());
    EXPECT_EQ(alarme.pos(), centre);

    // The window is moved away first to prove that a repeated alarm moves it back to the centre.
    alarme.move(3, 4);
    EXPECT_FALSE(alarme.showAlarm(QStringLiteral("Alarme alto em Caldeira ! ")));
    EXPECT_EQ(alarme.Label1->text(), QLatin1String("Alarme alto em Caldeira ! "));
    EXPECT_EQ(alarme.pos(), centre);

    // Button1 hides the window, and bringToFront must not show a hidden alarm again. The next
    // showAlarm then returns true once more.
    alarme.Button1->click();
    EXPECT_FALSE(alarme.isVisible());
    alarme.bringToFront();
    EXPECT_FALSE(alarme.isVisible());
    EXPECT_TRUE(alarme.showAlarm(QStringLiteral("Alarme baixo em Tanque ! ")));
    // Closed so that no visible top-level window is left for the later tests.
    alarme.close();
}

TEST_F(WindowsTest, HelpHoldsTheWholeTextLineByLine) {
    TForm_hELP help;
    EXPECT_TRUE(help.Memo1->isReadOnly());
    // The text starts with a line break, so the first of its 17 lines is empty.
    const QStringList lines = help.Memo1->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines.first(), QString());
    EXPECT_EQ(lines[1], QLatin1String("    F1 - Abre a tela de ajuda."));
    EXPECT_EQ(lines[8], QLatin1String("    "));
    EXPECT_EQ(lines.last(),
              QStringLiteral("        . Habilitá-los para serem exibidos no painel personalizado. "
                             "Este painel permitirá o comando das saídas e monitoração do estado "
                             "das entradas e saídas de cada dispositivo selecionado."));
}

// `data` is declared before `path`, so the folder exists when data.database() sets up `path`.
// Swapping the two members would read the database path before the folder was made.
class ReportWindowsTest : public WindowsTest {
protected:
    test::DataFolder data;
    QString path = data.database();
    test::FakeClock clock{QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7))};
};

TEST_F(ReportWindowsTest, EventWindowShowsTheLogAndFollowsItsCaption) {
    EventLog log(clock, LocaleFormats::brazilian(), 5);
    // The log is opened before the window is built, and loaded after, so the window sees the
    // caption change that the load causes.
    log.open(path);
    TForm_Registros window(log);
    // The grid shows the log's own model and not a copy, so new events show up without any update
    // call.
    EXPECT_EQ(window.StringGrid1->model(), &log.grid());
    EXPECT_EQ(window.StringGrid1->model()->columnCount(), 9);

    log.load();
    // The caption tracks the log. On a fresh database it reads -1 after load, and it reads 1 once
    // an event has been recorded.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Relatório de Eventos - Último n: -1"));
    log.Registrar_log(PendingEvent{QStringLiteral("Comando"), QStringLiteral("ON"),
                                   QStringLiteral("10.0.0.7"), QStringLiteral("1234567"),
                                   QStringLiteral("Enviado"), QStringLiteral("Bomba"),
                                   QStringLiteral("3")});
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Relatório de Eventos - Último n: 1"));
    const QAbstractItemModel& shown = *window.StringGrid1->model();
    // Column 3 of the first row shows the sixth field given to PendingEvent.
    EXPECT_EQ(shown.data(shown.index(0, 3)).toString(), QLatin1String("Bomba"));
    // The grid selects the row that the next event fills.
    EXPECT_EQ(window.StringGrid1->currentIndex().row(), 1);
    EXPECT_EQ(window.Button2->text(), QLatin1String("Salvar"));
    EXPECT_EQ(window.Button1->text(), QLatin1String("Apagar"));
    EXPECT_EQ(window.Button3->text(), QLatin1String("Sair"));
}

TEST_F(ReportWindowsTest, TotalizerWindowShowsTheLogAndFollowsItsCaption) {
    TotalizerLog log(4);
    log.open(path);
    TFormTotal window(log);
    log.load();
    // Unlike the event log, the totalizer log reads 0 after load on a fresh database.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Relatório de Totalizações - Último n: 0"));
    log.Registrar_Totalizador(PendingTotal{QStringLiteral("09/03/2024"), QStringLiteral("13:00:00"),
                                           QStringLiteral("1,50"), QStringLiteral("L"),
                                           QStringLiteral("10.0.0.7"), QStringLiteral("Bomba")});
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Relatório de Totalizações - Último n: 1"));
    const QAbstractItemModel& shown = *window.StringGrid1->model();
    EXPECT_EQ(shown.columnCount(), 6);
    // Column 4 of the first row shows the third field given to PendingTotal, in the same text as
    // it was given.
    EXPECT_EQ(shown.data(shown.index(0, 4)).toString(), QLatin1String("1,50"));
    EXPECT_EQ(shown.headerData(1, Qt::Horizontal).toString(), QLatin1String("Nome"));
    // The start-date edit opens at a fixed date set by the window, not at the clock's date.
    EXPECT_EQ(window.EditDataIni->date(), QDate(2017, 5, 15));
    EXPECT_TRUE(window.RadioNome->isChecked());
}

} // namespace
} // namespace telvara
