// The main window closing while a commissioning checkout switches a module's outputs: the
// outputs must be back at the module before the link stops answering it. The module is
// telvara-modsim on loopback; its own log says what its outputs did.
#include "health/OutputsAfterStop.h"
#include "health/ui/CheckoutDialog.h"
#include "health/ui/HealthWindow.h"
#include "support/Eventually.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/SimulatorProgram.h"
#include "ui/ZUW_Mobile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace telvara;

namespace {

using namespace std::chrono_literals;

struct ExitCase {
    const char* name;
    std::function<void(TZUW_Mobile&)> close;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckoutOnExit : public test::MainWindow, public ::testing::WithParamInterface<ExitCase> {
protected:
    test::SimulatorProgram modsim;
    QString outputs; // the simulator's outputs as its log last said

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
    static void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCoreApplication::processEvents();
    }
};

TEST_P(CheckoutOnExit, TheOutputsAreBackBeforeTheLinkStops) {
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, static_cast<std::uint16_t>(port.toUInt()),
                              {"--module", "sela:1"}, 100));
    PointTable& table = w->panel().table();
    ASSERT_TRUE(test::eventually(
        [&] {
            auto lock = table.lock();
            return table.Total_disp == 8;
        },
        20s, 20ms));

    // The health window's button opens the checkout.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    click(w->ImageSaude);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w->windows().Saude));
    click(w->windows().Saude->ButtonVerificar);
    auto* d = w->windows().Saude->findChild<CheckoutDialog*>();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));
    d->setConfirm([](const QString&) { return true; });
    QTest::keyClicks(QApplication::focusWidget(), data.configuration().Senha_software);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    click(d->ButtonIniciar);
    ASSERT_TRUE(d->checkout() && d->checkout()->running());

    for (int s = 0; s < 100 && outputs != "1000"; ++s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CommissioningCheckout::kStepMs));
        d->stepCheckout();
        QCoreApplication::processEvents();
        readLog();
    }
    ASSERT_EQ(outputs, "1000") << "output 1 switched ON by the checkout";
    const QString atStop = outputs;

    GetParam().close(*w);
    ASSERT_TRUE(w->closed());
    // The link has stopped: whatever the module shows now, it keeps.
    std::vector<QString> after;
    for (int s = 0; s < 20; ++s) {
        std::this_thread::sleep_for(100ms);
        readLog(&after);
    }
    EXPECT_EQ(test::movedAfterStop("0000", atStop, after), QString());
    EXPECT_EQ(outputs, "0000") << "every output back at the module";
    EXPECT_TRUE(d->checkout()->interrupted());
    EXPECT_FALSE(d->checkout()->running());
    for (const CheckoutPoint& p : d->checkout()->points())
        EXPECT_EQ(restoreCheckText(p.restore), p.started.isValid() ? "conferida" : "não acionada")
            << p.io.toStdString();
    EXPECT_FALSE(d->pdfPath().isEmpty()) << "the report of the interrupted checkout";
}

INSTANTIATE_TEST_SUITE_P(
    Checkout, CheckoutOnExit,
    ::testing::Values(
        // As the window manager closes it (the offscreen platform has none to turn Alt+F4 into
        // this).
        ExitCase{"main_window_closed",
                 [](TZUW_Mobile& w) {
                     QCloseEvent close;
                     QCoreApplication::sendEvent(w.windowHandle(), &close);
                 }},
        // What SIGTERM does through main(): its notifier calls this on the event loop.
        ExitCase{"sigterm",
                 [](TZUW_Mobile& w) {
                     w.closeOnSignal();
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
