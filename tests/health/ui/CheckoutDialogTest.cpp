/*
 * Drives the commissioning checkout dialog through its real widgets: the password page, the
 * question asked before outputs move, stepping the checkout, interrupting or leaving it, and
 * repeating only the outputs that failed. The fixture calls frame() twice, then builds the dialog.
 * It records each confirmation text and audit action, and it answers every confirmation with yes
 * unless realConfirmation was set before SetUp, in which case the real message box appears. Each
 * test types the password into the focused field, clicks Iniciar and calls runDialog, which keeps
 * calling stepCheckout while a checkout runs and fires a stop action at a chosen step. Per-output
 * results are read from column 4 of Pontos.
 */
#include "health/ui/CheckoutDialog.h"
#include "health/OutputsAfterStop.h"
#include "health/SelaLoop.h"
#include "support/QtPrinters.h"
#include "support/TestApplication.h"
#include "ui/RealMessageBoxes.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace telvara {
namespace {

class CheckoutDialogTest : public test::SelaLoop {
protected:
    // Runs once, before any fixture of the suite creates a dialog.
    static void SetUpTestSuite() { test::ensureApplication(); }

    // Each text handed to the confirm callback, in order; tests count it to prove a question came
    // before outputs moved.
    QStringList confirmations;
    // Audit action names in the order the dialog reported them; the second argument of the
    // callback is dropped.
    QStringList audits;
    std::unique_ptr<CheckoutDialog> d;
    // The question box as the operator sees it, instead of the recorded answer.
    bool realConfirmation = false;

    void SetUp() override {
        frame();
        frame();
        // The password source always returns "segredo", so only that typed text opens the checkout
        // page; reports go to "Registros" under dir and the user is "tecnico".
        d = std::make_unique<CheckoutDialog>(
            CheckoutParts{table, gate, health, clock, LocaleFormats::brazilian(),
                          [] { return QString("segredo"); }, dir.filePath("Registros"), "tecnico",
                          [this](const QString& action, const QString&) {
                              audits << action;
                          }});
        // The recorded confirm is installed only when realConfirmation is false, and it always
        // answers true, so Iniciar and Repetir proceed without showing a box.
        if (!realConfirmation)
            d->setConfirm([this](const QString& text) {
                confirmations << text;
                return true;
            });
        d->show();
        d->activateWindow();
        // Key clicks in typePassword go to the focused widget, so the window must be active first
        // or the typing would land nowhere.
        ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
    }
    void typePassword(const QString& text) {
        QWidget* focus = QApplication::focusWidget();
        // A failed ASSERT here only returns from this helper, not from the test, so the caller
        // goes on after it.
        ASSERT_EQ(focus, d->EditSenha);
        QTest::keyClicks(focus, text);
        QTest::keyClick(focus, Qt::Key_Return);
    }
    void runDialog(int interruptAt = -1) {
        // The default stop is a click on Interromper, fired at step interruptAt.
        runDialog([&] { QTest::mouseClick(d->ButtonInterromper, Qt::LeftButton); }, interruptAt);
    }
    // Steps the checkout as the dialog's timer does, also while the dialog is hidden.
    template <typename Stop> void runDialog(Stop stop, int stopAt) {
        // Both lambdas re-read d->checkout() on each call instead of holding a pointer, and the
        // loop condition also covers there being no checkout yet.
        run([&] { return d->checkout() && d->checkout()->running(); }, [&] { d->stepCheckout(); },
            stop, 1000, stopAt);
    }
    // Column 4 of Pontos holds the result text, such as "OK", "sem retorno" or "não testado".
    QString result(int row) const { return d->Pontos->item(row, 4)->text(); }
};

TEST_F(CheckoutDialogTest, AsksThePasswordThenChecksEveryOutputAndWritesTheReport) {
    typePassword("errada");
    EXPECT_EQ(d->Paginas->currentIndex(), 0) << "a wrong password opens nothing";
    EXPECT_TRUE(d->LabelSenha->text().startsWith("Senha INCORRETA!"));
    typePassword("segredo");
    ASSERT_EQ(d->Paginas->currentIndex(), 1);
    EXPECT_EQ(d->ComboModulo->currentText(), "0004214 - VOLK-Sela - 10.0.0.7");
    ASSERT_EQ(d->Pontos->rowCount(), 4);

    QTest::mouseClick(d->ButtonIniciar, Qt::LeftButton);
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(confirmations[0].contains("saídas reais"));
    // Raising input 2 before stepping gives the inputs table exactly one change to record, shown
    // as "OFF → ON".
    sim.setInput(2, true);
    runDialog();
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(result(r), "OK") << r;
    EXPECT_EQ(d->Entradas->rowCount(), 1);
    EXPECT_EQ(d->Entradas->item(0, 3)->text(), "OFF → ON");
    EXPECT_TRUE(d->LabelEstado->text().startsWith("Verificação concluída"));
    ASSERT_FALSE(d->pdfPath().isEmpty());
    ASSERT_FALSE(d->csvPath().isEmpty());
    test::saveShot(d->grab().toImage(), QStringLiteral("verificacao-comissionamento"));
    // The PDF as a picture, for a person to look at.
    const QString shots = qEnvironmentVariable("TELVARA_TEST_SHOTS");
    // pdftoppm runs only when TELVARA_TEST_SHOTS is set, and its exit code is not checked.
    if (!shots.isEmpty())
        QProcess::execute("pdftoppm", {"-png", "-r", "60", "-singlefile", d->pdfPath(),
                                       QDir(shots).filePath("verificacao-relatorio")});
    QFile pdf(d->pdfPath());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // Reading the first five bytes checks the PDF header, not just that a file exists.
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
}

TEST_F(CheckoutDialogTest, InterruptRestoresEveryOutput) {
    // Output 4 (row 7) is found ON, commanded so by an operator earlier.
    sim.setOutput(3, true);
    {
        // The lock lives only for this scope, so it is released before the frames run.
        auto lock = table.lock();
        table.setCell(col::StCom, 7, "ON");
    }
    frame();
    frame();
    typePassword("segredo");
    QTest::mouseClick(d->ButtonIniciar, Qt::LeftButton);
    // Stopped at step 2. "1001" is output 1 switched on plus output 4 as found; afterwards only
    // output 4 stays on, as it was found.
    runDialog(2);
    EXPECT_EQ(bitsAtInterrupt, "1001") << "output 1 was ON when stopped";
    EXPECT_EQ(sim.outputBits(), "0001");
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(result(r), "não testado") << r;
    EXPECT_TRUE(d->LabelEstado->text().startsWith("Verificação interrompida"));
    EXPECT_TRUE(d->ButtonIniciar->isEnabled());
}

// Every way out of the dialog while outputs are being switched.
struct LeaveCase {
    const char* name;
    std::function<void(CheckoutDialog&)> leave;
};

// Makes gtest print the case name instead of a byte dump of the struct.
void PrintTo(const LeaveCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckoutDialogLeave : public CheckoutDialogTest,
                            public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(CheckoutDialogLeave, StopsTheCheckoutAndLeavesEveryOutputAsFound) {
    // Output 2 (row 5) is found ON.
    sim.setOutput(1, true);
    {
        auto lock = table.lock();
        table.setCell(col::StCom, 5, "ON");
    }
    frame();
    frame();
    typePassword("segredo");
    QTest::mouseClick(d->ButtonIniciar, Qt::LeftButton);
    ASSERT_EQ(confirmations.size(), 1);
    runDialog([&] { GetParam().leave(*d); }, 2);
    // "1100" is output 1, switched by the checkout, plus output 2, which was found ON.
    EXPECT_EQ(bitsAtInterrupt, "1100") << "output 1 was ON when the dialog was left";
    EXPECT_FALSE(d->isVisible());
    ASSERT_NE(d->checkout(), nullptr);
    EXPECT_TRUE(d->checkout()->interrupted());
    // An empty string means no output moved away from the found bits "0100" once the interrupt
    // began.
    EXPECT_EQ(test::movedAfterStop("0100", bitsAtInterrupt, bitsAfterInterrupt), QString());
    EXPECT_EQ(sim.outputBits(), "0100");
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(result(r), "não testado") << r;
    // Column 7 is the restoration check: only output 1 was driven, so only it reads "conferida".
    EXPECT_EQ(d->Pontos->item(0, 7)->text(), "conferida");
    for (int r = 1; r < 4; ++r)
        EXPECT_EQ(d->Pontos->item(r, 7)->text(), "não acionada") << r;
    // Exactly these two entries, so leaving the dialog logs the interrupt and nothing else.
    EXPECT_EQ(audits, (QStringList{"verificação iniciada", "verificação interrompida"}));
    EXPECT_FALSE(d->pdfPath().isEmpty()) << "the report, once the restore was checked";
}

INSTANTIATE_TEST_SUITE_P(
    Health, CheckoutDialogLeave,
    ::testing::Values(LeaveCase{"escape",
                                [](CheckoutDialog&) {
                                    QWidget* focus = QApplication::focusWidget();
                                    // Escape goes to whichever widget holds focus; with none there
                                    // would be nowhere to send it.
                                    ASSERT_NE(focus, nullptr);
                                    QTest::keyClick(focus, Qt::Key_Escape);
                                }},
                      // The offscreen platform has no window manager to turn Alt+F4 into a close:
                      // the close event comes to the window as the window manager's does.
                      LeaveCase{"window_manager_close",
                                [](CheckoutDialog& d) {
                                    QCloseEvent close;
                                    // Sent to the QWindow rather than the widget, the path a
                                    // window manager's close takes.
                                    QCoreApplication::sendEvent(d.windowHandle(), &close);
                                }},
                      LeaveCase{"button_fechar",
                                [](CheckoutDialog& d) {
                                    QTest::mouseClick(d.ButtonFechar, Qt::LeftButton);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The question before outputs move, as the operator answers it.
struct ConfirmCase {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    // Whether the checkout must be running once the box is answered.
    bool starts;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) {
    *os << c.name;
}

// Clicks the button that reads `text`; a box without one is closed, so the test goes on and
// says what the box had.
void clickReading(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    box.reject();
}

class CheckoutConfirmation : public CheckoutDialogTest,
                             public ::testing::WithParamInterface<ConfirmCase> {
protected:
    // Set in the constructor because gtest builds the fixture before calling SetUp, and SetUp
    // reads this flag to decide whether to install the recorded confirmation.
    CheckoutConfirmation() { realConfirmation = true; }
};

TEST_P(CheckoutConfirmation, AsksWithSimAndNao) {
    typePassword("segredo");
    QStringList buttons;
    bool answered = false;
    // The box is modal: it is answered from the event loop it runs.
    QTimer poll;
    poll.setInterval(10);
    // The click on Iniciar blocks inside the box's own event loop; this 10 ms timer fires from
    // that loop, waits until the box is exposed, and answers it once, guarded by answered.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || answered || !QTest::qWaitForWindowExposed(box))
            return;
        answered = true;
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        GetParam().answer(*box);
    });
    poll.start();
    QTest::mouseClick(d->ButtonIniciar, Qt::LeftButton);
    // The click returns only after the box has closed, so stopping here keeps the timer from
    // firing into the rest of the test.
    poll.stop();
    ASSERT_TRUE(answered);
    // Sorted, because a message box lays out its buttons in a platform-dependent order.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Não", "Sim"}));
    ASSERT_NE(d->checkout(), nullptr);
    EXPECT_EQ(d->checkout()->running(), GetParam().starts);
    if (!GetParam().starts) {
        // For answers that must not start the checkout, two frames pass and every output has to
        // stay off.
        frame();
        frame();
        EXPECT_EQ(sim.outputBits(), "0000") << "nothing moved";
    }
    if (d->checkout()->running())
        QTest::mouseClick(d->ButtonInterromper, Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(
    Health, CheckoutConfirmation,
    ::testing::Values(ConfirmCase{"sim", [](QMessageBox& box) { clickReading(box, "Sim"); }, true},
                      ConfirmCase{"nao", [](QMessageBox& box) { clickReading(box, "Não"); }, false},
                      // Enter and Escape both mean "Não": outputs move only on a deliberate Sim.
                      ConfirmCase{"enter",
                                  [](QMessageBox& box) {
                                      QWidget* focus = QApplication::focusWidget();
                                      // The key goes to the focused widget if it is inside the
                                      // box, otherwise to the box itself.
                                      QTest::keyClick(focus && box.isAncestorOf(focus) ? focus
                                                                                       : &box,
                                                      Qt::Key_Return);
                                  },
                                  false},
                      ConfirmCase{"escape",
                                  [](QMessageBox& box) {
                                      QWidget* focus = QApplication::focusWidget();
                                      QTest::keyClick(focus && box.isAncestorOf(focus) ? focus
                                                                                       : &box,
                                                      Qt::Key_Escape);
                                  },
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// After a checkout with an output that never reports, only that output is switched again.
TEST_F(CheckoutDialogTest, RepeatsOnlyTheOutputsThatFailed) {
    // Output 3 (row index 2, point 7) never reports back, so it alone fails.
    sim.setStuck(2);
    typePassword("segredo");
    // Repetir stays off until a checkout has failed outputs.
    EXPECT_FALSE(d->ButtonRepetir->isEnabled());
    QTest::mouseClick(d->ButtonIniciar, Qt::LeftButton);
    runDialog();
    ASSERT_EQ(result(2), "sem retorno");
    ASSERT_TRUE(d->ButtonRepetir->isEnabled());
    const QString firstPdf = d->pdfPath();

    // Cleared so that moves() counts only switching done by the repeat.
    bitsSeen.clear();
    QTest::mouseClick(d->ButtonRepetir, Qt::LeftButton);
    ASSERT_EQ(confirmations.size(), 2) << "asked again before outputs move";
    runDialog();
    // The repeat holds only the failed point, 7.
    ASSERT_EQ(d->Pontos->rowCount(), 1);
    EXPECT_EQ(d->Pontos->item(0, 0)->text(), "7");
    EXPECT_EQ(result(0), "sem retorno");
    for (int i : {0, 1, 3})
        EXPECT_EQ(moves(i), "0") << "output " << i + 1 << " is not switched again";
    ASSERT_NE(d->checkout(), nullptr);
    // A valid repeatOf marks this checkout as the repeat of the first one.
    EXPECT_TRUE(d->checkout()->repeatOf().isValid());
    EXPECT_TRUE(d->ButtonRepetir->isEnabled()) << "it still fails";
    EXPECT_FALSE(d->pdfPath().isEmpty());
    EXPECT_NE(d->pdfPath(), firstPdf) << "a report of its own";
    // The first report is kept when the repeat writes its own.
    EXPECT_TRUE(QFile::exists(firstPdf));
}

} // namespace
} // namespace telvara
