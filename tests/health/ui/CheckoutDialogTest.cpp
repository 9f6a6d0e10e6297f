#include "health/ui/CheckoutDialog.h"
#include "health/SelaLoop.h"
#include "support/QtPrinters.h"
#include "support/TestApplication.h"
#include "ui/RealMessageBoxes.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace telvara {
namespace {

class CheckoutDialogTest : public test::SelaLoop {
protected:
    static void SetUpTestSuite() { test::ensureApplication(); }

    QStringList confirmations;
    QStringList audits;
    std::unique_ptr<CheckoutDialog> d;

    void SetUp() override {
        frame();
        frame();
        d = std::make_unique<CheckoutDialog>(
            CheckoutParts{table, log, health, clock, LocaleFormats::brazilian(),
                          [] { return QString("segredo"); }, dir.filePath("Registros"), "tecnico",
                          [this](const QString& action, const QString&) {
                              audits << action;
                          }});
        d->setConfirm([this](const QString& text) {
            confirmations << text;
            return true;
        });
        d->show();
        d->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
    }
    void typePassword(const QString& text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, d->EditSenha);
        QTest::keyClicks(focus, text);
        QTest::keyClick(focus, Qt::Key_Return);
    }
    void runDialog(int interruptAt = -1) {
        run([&] { return d->checkout() && d->checkout()->running(); }, [&] { d->stepCheckout(); },
            [&] { QTest::mouseClick(d->ButtonInterromper, Qt::LeftButton); }, 1000, interruptAt);
    }
    QString result(int row) const { return d->Pontos->item(row, 4)->text(); }
};

TEST_F(CheckoutDialogTest, AsksThePasswordThenChecksEveryOutputAndWritesTheReport) {
    typePassword("errada");
    EXPECT_EQ(d->Paginas->currentIndex(), 0) << "a wrong password opens nothing";
    EXPECT_TRUE(d->LabelSenha->text().startsWith("Senha incorreta"));
    typePassword("segredo");
    ASSERT_EQ(d->Paginas->currentIndex(), 1);
    EXPECT_EQ(d->ComboModulo->currentText(), "0004214 - VOLK-Sela - 10.0.0.7");
    ASSERT_EQ(d->Pontos->rowCount(), 4);

    QTest::mouseClick(d->ButtonIniciar, Qt::LeftButton);
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(confirmations[0].contains("saídas reais"));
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
    if (!shots.isEmpty())
        QProcess::execute("pdftoppm", {"-png", "-r", "60", "-singlefile", d->pdfPath(),
                                       QDir(shots).filePath("verificacao-relatorio")});
    QFile pdf(d->pdfPath());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
}

TEST_F(CheckoutDialogTest, InterruptRestoresEveryOutput) {
    // Output 4 (row 7) is found ON, commanded so by an operator earlier.
    sim.setOutput(3, true);
    {
        auto lock = table.lock();
        table.setCell(col::StCom, 7, "ON");
    }
    frame();
    frame();
    typePassword("segredo");
    QTest::mouseClick(d->ButtonIniciar, Qt::LeftButton);
    runDialog(2);
    EXPECT_EQ(bitsAtInterrupt, "1001") << "output 1 was ON when stopped";
    EXPECT_EQ(sim.outputBits(), "0001");
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(result(r), "não testado") << r;
    EXPECT_TRUE(d->LabelEstado->text().startsWith("Verificação interrompida"));
    EXPECT_TRUE(d->ButtonIniciar->isEnabled());
}

} // namespace
} // namespace telvara
