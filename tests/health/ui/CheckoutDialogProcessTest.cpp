// The checkout dialog against telvara-modsim over loopback, with the real module server and link
// and the real clock: the simulator's own log says what its outputs did.
#include "core/Clock.h"
#include "health/OutputsAfterStop.h"
#include "health/ui/CheckoutDialog.h"
#include "link/ModuleServer.h"
#include "operator/CommandGate.h"
#include "records/EventLog.h"
#include "support/Eventually.h"
#include "support/QtPrinters.h"
#include "support/RecorderUi.h"
#include "support/SimulatorProgram.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace telvara {
namespace {

using namespace std::chrono_literals;

class CheckoutDialogProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureApplication(); }

    QTemporaryDir dir;
    PointTable table;
    test::RecorderUi ui;
    const Clock& clock = SystemClock::instance();
    LocaleFormats formats = LocaleFormats::brazilian();
    ModuleHealth health{clock};
    EventLog log{clock, formats};
    CommandGate gate{table, log};
    ModuleServer server{table, ui, clock, formats};
    test::SimulatorProgram modsim;
    QString outputs; // the simulator's outputs as its log last said

    CheckoutDialogProcess() {
        log.open(dir.filePath("Bd"));
        server.engine().context().tally = &health;
        server.setDefaultPort(0);
        server.start();
    }
    ~CheckoutDialogProcess() override {
        modsim.end();
        server.stop();
    }
    QString read(int row) {
        auto lock = table.lock();
        return table.cell(col::StLido, row);
    }
    // The log lines that have arrived, each one's outputs to `seen`.
    void readLog(std::vector<QString>* seen = nullptr) {
        modsim.waitForReadyRead(0);
        while (modsim.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(modsim.readLine().trimmed()).object();
            const QString bits = o[QLatin1String("outputs")].toString();
            if (bits.isEmpty())
                continue;
            outputs = bits;
            if (seen)
                seen->push_back(bits);
        }
    }
};

TEST_F(CheckoutDialogProcess, EscapeStopsTheCheckoutAndTheModuleIsLeftAsFound) {
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, server.boundPort(), {"--module", "sela:1"}, 100));
    ASSERT_TRUE(test::eventually(
        [&] {
            auto lock = table.lock();
            const auto f = health.figuresOf(114);
            return table.Total_disp == 8 && f && f->frames >= 5;
        },
        20s, 20ms));
    // Output 2 (row 5) is found ON: an operator switched it earlier.
    {
        auto lock = table.lock();
        table.setCell(col::StCom, 5, "ON");
    }
    ASSERT_TRUE(test::eventually([&] { return read(5) == "ON"; }, 10s, 20ms));

    CheckoutDialog d(CheckoutParts{table, gate, health, clock, formats,
                                   [] { return QString("segredo"); }, dir.filePath("Registros"),
                                   "tecnico"});
    d.setConfirm([](const QString&) { return true; });
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    QTest::keyClicks(QApplication::focusWidget(), "segredo");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::mouseClick(d.ButtonIniciar, Qt::LeftButton);
    ASSERT_TRUE(d.checkout() && d.checkout()->running());

    // The dialog's timer steps the checkout; Escape comes once output 1 is ON at the module.
    auto tick = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(CommissioningCheckout::kStepMs));
        d.stepCheckout();
        QCoreApplication::processEvents();
    };
    for (int s = 0; s < 100 && outputs != "1100"; ++s) {
        tick();
        readLog();
    }
    ASSERT_EQ(outputs, "1100") << "output 1 switched ON by the checkout";
    const QString atStop = outputs;
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());

    // Four seconds more of the timer, as a hidden dialog would have them: the old fault switched
    // outputs 2 to 4 in that time.
    std::vector<QString> after;
    for (int s = 0; s < 40; ++s) {
        tick();
        readLog(&after);
    }
    EXPECT_EQ(test::movedAfterStop("0100", atStop, after), QString());
    EXPECT_EQ(outputs, "0100") << "every output as it was found, said by the module itself";
    ASSERT_NE(d.checkout(), nullptr);
    EXPECT_TRUE(d.checkout()->interrupted());
    EXPECT_FALSE(d.checkout()->running());
    for (const CheckoutPoint& p : d.checkout()->points())
        EXPECT_EQ(restoreCheckText(p.restore), p.started.isValid() ? "conferida" : "não acionada")
            << p.io.toStdString();
    EXPECT_FALSE(d.pdfPath().isEmpty()) << "the report, written once the restore was checked";
}

} // namespace
} // namespace telvara
