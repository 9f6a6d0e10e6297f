#include "health/CommissioningCheckout.h"
#include "health/SelaLoop.h"
#include "records/EventLog.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace telvara {
namespace {

using namespace std::chrono_literals;

class Checkout : public test::SelaLoop {
protected:
    void run(CommissioningCheckout& c, int maxSteps, int interruptAt = -1) {
        SelaLoop::run([&] { return c.running(); }, [&] { c.step(); }, [&] { c.interrupt(); },
                      maxSteps, interruptAt);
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
