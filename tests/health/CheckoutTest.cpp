#include "health/CommissioningCheckout.h"
#include "link/LinkFixture.h"
#include "records/EventLog.h"
#include "support/QtPrinters.h"

#include "CommandFrameSplitter.h"
#include "SimModule.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace telvara {
namespace {

using namespace std::chrono_literals;

// The checkout against a simulated VOLK-Sela in the same process: the module sends a status
// frame every 300 ms through the real link engine and obeys the command frames it gets back.
class Checkout : public test::LinkFixture {
protected:
    QTemporaryDir dir;
    EventLog log{clock, LocaleFormats::brazilian()};
    ModuleHealth health{clock};
    modsim::SimModule sim{*modsim::findSimModel("sela"), "00042"};
    modsim::CommandFrameSplitter splitter;
    std::shared_ptr<test::MemoryConnection> conn = connect("10.0.0.7");
    const modsim::SimModule::Clock::time_point t0 = modsim::SimModule::Clock::now();
    qint64 elapsedMs = 0;
    QString bitsAtInterrupt;

    Checkout() {
        engine.context().tally = &health;
        log.open(dir.filePath("Bd"));
    }
    void frame() {
        arrive(*conn, sim.statusFrame().toStdString());
        for (char c : conn->takeOutput())
            if (const auto f = splitter.feed(c))
                sim.applyCommand(*f, t0 + std::chrono::milliseconds(elapsedMs));
    }
    // Time passes in steps of the checkout's timer; the module speaks every third step.
    void run(CommissioningCheckout& c, int maxSteps, int interruptAt = -1) {
        for (int s = 0; s < maxSteps && c.running(); ++s) {
            clock.set(clock.now().addMSecs(CommissioningCheckout::kStepMs));
            elapsedMs += CommissioningCheckout::kStepMs;
            sim.tick(t0 + std::chrono::milliseconds(elapsedMs));
            if (s % 3 == 0)
                frame();
            if (s == interruptAt) {
                bitsAtInterrupt = sim.outputBits();
                c.interrupt();
            } else
                c.step();
        }
        for (int k = 0; k < 3; ++k)
            frame(); // the commands that restore the outputs reach the module
    }
    CheckoutModule sela() {
        const auto all = registeredModules(table);
        EXPECT_EQ(all.size(), 1u);
        return all.at(0);
    }
};

struct CheckoutCase {
    const char* name;
    int stuck;       // output that never reports, -1: none
    int interruptAt; // step, -1: never
    std::vector<CheckoutResult> results;
};

class CheckoutRun : public Checkout, public ::testing::WithParamInterface<CheckoutCase> {};

TEST_P(CheckoutRun, SwitchesEachOutputAndLeavesThemAsFound) {
    const CheckoutCase& c = GetParam();
    if (c.stuck >= 0)
        sim.setStuck(c.stuck);
    sim.setOutput(1, true); // found ON: ON again at the end
    frame();
    frame();
    frame();
    ASSERT_TRUE(sim.output(1));
    CommissioningCheckout checkout(table, log, health, clock, sela());
    ASSERT_EQ(checkout.points().size(), 4u);
    EXPECT_EQ(checkout.module().model, "VOLK-Sela");
    checkout.start();
    sim.setInput(0, true); // the technician closes a field contact
    run(checkout, 1000, c.interruptAt);
    EXPECT_FALSE(checkout.running());
    ASSERT_EQ(checkout.points().size(), c.results.size());
    for (std::size_t i = 0; i < c.results.size(); ++i)
        EXPECT_EQ(checkoutResultText(checkout.points()[i].result), checkoutResultText(c.results[i]))
            << "output " << i + 1;
    EXPECT_EQ(sim.outputBits(), c.stuck == 1 ? "0000" : "0100") << "outputs as they were found";
    ASSERT_FALSE(checkout.inputChanges().empty());
    EXPECT_EQ(checkout.inputChanges().front().from, "OFF");
    EXPECT_EQ(checkout.inputChanges().front().to, "ON");
    EXPECT_EQ(checkout.interrupted(), c.interruptAt >= 0);
    if (c.interruptAt >= 0) {
        EXPECT_EQ(bitsAtInterrupt, "1100") << "output 1 was ON when stopped";
    }
}

using R = CheckoutResult;
INSTANTIATE_TEST_SUITE_P(
    Health, CheckoutRun,
    ::testing::Values(CheckoutCase{"all_ok", -1, -1, {R::Ok, R::Ok, R::Ok, R::Ok}},
                      CheckoutCase{"one_never_reports", 2, -1, {R::Ok, R::Ok, R::NoReturn, R::Ok}},
                      // Stopped while output 1 is ON.
                      CheckoutCase{"interrupted",
                                   -1,
                                   2,
                                   {R::NotTested, R::NotTested, R::NotTested, R::NotTested}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Checkout, ReportHoldsModuleLoginAndEveryPoint) {
    frame();
    frame();
    CommissioningCheckout checkout(table, log, health, clock, sela());
    checkout.start();
    run(checkout, 1000);
    const auto f = LocaleFormats::brazilian();
    const QString csv = dir.filePath("verificacao.csv");
    ASSERT_EQ(checkout.saveCsv(csv, "tecnico", f), QString());
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll().mid(3)).split("\r\n");
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "Módulo;Modelo;Endereço;Data e hora;Usuário;Ponto;Tipo;Nome;Resultado;"
                        "Início;Retorno ligado (ms);Retorno desligado (ms)");
    EXPECT_TRUE(lines[1].startsWith("0004214;VOLK-Sela;10.0.0.7;02/03/2026 08:00:"));
    EXPECT_TRUE(lines[1].contains(";tecnico;5;SAIDA DIG;;OK;")) << lines[1].toStdString();
    EXPECT_TRUE(checkout.headerLines("tecnico", f)[0].contains("VOLK-Sela"));
}

} // namespace
} // namespace telvara
