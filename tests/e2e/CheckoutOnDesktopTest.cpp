// The commissioning checkout of the real telvara-panel, closed by the window manager's Alt+F4 while
// it switches a simulated VOLK-Sela's outputs: the keys an operator presses on a workstation, the
// module's own log for what its outputs did.
#include "e2e/DesktopFixture.h"
#include "health/OutputsAfterStop.h"
#include "support/QtPrinters.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>

using namespace telvara;
using namespace std::chrono_literals;

namespace {

// xdotool matches window names as bytes: an accented letter is more than one.
const QString kCheckoutTitle = "^Verifica.*o de comissionamento$";

class CheckoutOnDesktop : public test::PanelOnDesktopTest {
protected:
    QString outputs; // the module's outputs as its log last said, output 1 first
    std::vector<QString> seen;

    // Reads the module's log until `done` holds or the limit passes, keeping every output state.
    void watch(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        modsim.readReportsUntil(
            [&](const QJsonObject& o) {
                const QString bits = o["outputs"].toString();
                if (bits.isEmpty())
                    return;
                outputs = bits;
                seen.push_back(bits);
            },
            done, limit);
    }
    void click(const QString& button) {
        const std::optional<test::Accessible> b = waitFor("push button", button);
        ASSERT_TRUE(b) << button.toStdString();
        ASSERT_TRUE(test::eventually(
            [&] { return desktop.has(*b, test::AccessibleState::Enabled); }, 15s, test::kLook))
            << button.toStdString() << " enabled";
        desktop.click(desktop.extents(*b));
    }
};

} // namespace

TEST_F(CheckoutOnDesktop, AltF4StopsTheCheckoutAndTheModuleIsLeftAsFound) {
    data.configure({.porta = QString::number(port), .senhaSoftware = "segredo"});
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, port, {"--module", "sela:00001"}, 100));
    ASSERT_TRUE(modsim.waitForReport([](const QJsonObject& o) { return test::isAnswer(o); }, 20s))
        << "the module was not answered";
    watch([&] { return outputs == "0000"; }, 10s);
    ASSERT_EQ(outputs, "0000") << "every output found OFF";

    const QString grid = desktop.waitForWindow("^Telvara - Painel de Controle");
    ASSERT_TRUE(becomesActive(grid, 15s)) << "active: " << active();
    keys({"F12"});
    const QString saude = desktop.waitForWindow("^Sa.*de dos m.*dulos$");
    ASSERT_TRUE(becomesActive(saude)) << "F12 opens module health; active: " << active();
    ASSERT_NO_FATAL_FAILURE(click("Verificação de comissionamento..."));
    const QString dialog = desktop.waitForWindow(kCheckoutTitle);
    ASSERT_TRUE(becomesActive(dialog)) << "active: " << active();
    type("segredo");
    keys({"Return"});
    ASSERT_NO_FATAL_FAILURE(click("Iniciar"));
    ASSERT_NO_FATAL_FAILURE(click("Sim"));

    // Alt+F4 once output 1 is ON at the module, with the checkout's window in front again.
    watch([&] { return outputs.startsWith('1'); }, 20s);
    ASSERT_TRUE(outputs.startsWith('1')) << "output 1 switched ON by the checkout";
    ASSERT_TRUE(becomesActive(dialog)) << "active: " << active();
    desktop.saveShot("checkout-0-switching");
    const QString atStop = outputs;
    seen.clear();
    keys({"alt+F4"});
    EXPECT_TRUE(
        test::eventually([&] { return !desktop.windowShown(kCheckoutTitle); }, 5s, test::kLook))
        << "Alt+F4 closes the checkout";

    // Five seconds of the module's own reports: the fault switched outputs 2 to 4 in that time.
    watch([] { return false; }, 5s);
    desktop.saveShot("checkout-1-closed");
    EXPECT_EQ(test::movedAfterStop("0000", atStop, seen), QString());
    EXPECT_EQ(outputs, "0000") << "every output as it was found, said by the module itself";
    EXPECT_EQ(panel.state(), QProcess::Running) << "the panel goes on";
    const char* interrupted = "SELECT Descricao FROM BD_Eventos WHERE Tipo_evento = "
                              "'Verificação I/O:' ORDER BY rowid";
    EXPECT_TRUE(test::eventually([&] { return query(interrupted).size() == 2; }, 10s, test::kLook));
    EXPECT_EQ((std::vector<QStringList>{{"Iniciada"}, {"Interrompida"}}), query(interrupted))
        << "the checkout's start and its interruption in the event log";
}
