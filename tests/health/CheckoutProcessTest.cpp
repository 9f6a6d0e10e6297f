// The commissioning checkout against the simulator program over loopback: the real module server
// and link, the real clock, and telvara-modsim as the VOLK-Sela.
#include "core/Clock.h"
#include "health/CheckoutReport.h"
#include "health/CommissioningCheckout.h"
#include "link/ModuleServer.h"
#include "operator/CommandGate.h"
#include "records/EventLog.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/QtPrinters.h"
#include "support/RecorderUi.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace telvara {
namespace {

using namespace std::chrono_literals;

// One parameter set of the process test. The name becomes the test's suffix, and extra is appended
// to the simulator's launch options. interruptAfterMs is measured from the checkout's start, and a
// negative value never interrupts. results is compared only for as many outputs as it lists, so it
// is empty for the interrupted case.
struct ProcessCase {
    const char* name;
    QStringList extra; // simulator options
    int interruptAfterMs;
    std::vector<CheckoutResult> results;
};

// Members are built in declaration order, so clock and formats exist before health, log, gate and
// server, which take them. The constructor opens the event log and starts the server before any
// test body runs.
class CheckoutProcess : public ::testing::TestWithParam<ProcessCase> {
protected:
    QTemporaryDir dir;
    PointTable table;
    test::RecorderUi ui;
    const Clock& clock = SystemClock::instance();
    LocaleFormats formats = LocaleFormats::brazilian();
    ModuleHealth health{clock};
    EventLog log{clock, formats};
    CommandGate gate{table, log};
    ModuleServer server{table, ui, clock, formats};
    test::ChildProcess modsim;

    CheckoutProcess() {
        // The event log's database is the file "Bd" in the temporary directory, which is removed
        // with the fixture.
        log.open(dir.filePath("Bd"));
        // Frames the server's engine handles are tallied into health; the test polls
        // health.figuresOf(114) to know the module is being heard.
        server.engine().context().tally = &health;
        // Port 0 lets the server bind any free port; boundPort() then gives the simulator the real
        // number.
        server.setDefaultPort(0);
        server.start();
    }
    // The simulator is ended before the server stops.
    ~CheckoutProcess() override {
        modsim.end();
        server.stop();
    }
    // The StLido column holds the state the module reported, read under the table lock.
    QString read(int row) {
        auto lock = table.lock();
        return table.cell(col::StLido, row);
    }
};

TEST_P(CheckoutProcess, EveryOutputOfAVolkSela) {
    const ProcessCase& c = GetParam();
    // The simulator connects to the bound port with an interval of 100 and one module "sela:1",
    // plus the case's own options.
    ASSERT_TRUE(
        modsim.launch(TELVARA_MODSIM_EXE, QStringList{"--port", QString::number(server.boundPort()),
                                                      "--interval", "100", "--module", "sela:1"} +
                                              c.extra));
    // Polls every 20 ms for up to 20 s until Total_disp is 8 and health has counted at least five
    // frames from module 114.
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

    const auto modules = registeredModules(table);
    ASSERT_EQ(modules.size(), 1u);
    CommissioningCheckout checkout(table, gate, health, clock, modules[0]);
    checkout.start();
    // The start time against which interruptAfterMs is compared.
    const auto began = std::chrono::steady_clock::now();
    // Bounded: four outputs of at most 10 s each, and the check of the restore.
    for (int s = 0; s < 550 && checkout.running(); ++s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CommissioningCheckout::kStepMs));
        if (c.interruptAfterMs >= 0 && checkout.switching() &&
            std::chrono::steady_clock::now() - began >=
                std::chrono::milliseconds(c.interruptAfterMs))
            checkout.interrupt();
        else
            checkout.step();
    }
    ASSERT_FALSE(checkout.running());
    // Points that were started must report their restore as "conferida", and points never started
    // "não acionada". This holds in every case, the interrupted one included.
    for (const CheckoutPoint& p : checkout.points())
        EXPECT_EQ(restoreCheckText(p.restore), p.started.isValid() ? "conferida" : "não acionada")
            << p.io.toStdString();
    ASSERT_EQ(checkout.points().size(), 4u);
    // With 900 ms and output 1 taking about half a second, the last output is never reached, so it
    // stays NotTested.
    if (c.interruptAfterMs >= 0) {
        EXPECT_TRUE(checkout.interrupted());
        EXPECT_EQ(checkout.points().back().result, CheckoutResult::NotTested);
    }
    for (std::size_t i = 0; i < c.results.size(); ++i)
        EXPECT_EQ(checkoutResultText(checkout.points()[i].result), checkoutResultText(c.results[i]))
            << "output " << i + 1;
    // Every output back as it was found, reported so by the module itself.
    EXPECT_TRUE(test::eventually(
        [&] { return read(4) == "OFF" && read(5) == "ON" && read(6) == "OFF" && read(7) == "OFF"; },
        10s, 20ms))
        << read(4).toStdString() << read(5).toStdString() << read(6).toStdString()
        << read(7).toStdString();

    const QString csv = dir.filePath("verificacao.csv");
    // An empty string from saveCheckoutCsv means the file was written.
    ASSERT_EQ(saveCheckoutCsv(csv, checkout, "tecnico", formats), QString());
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    std::cout << text.toStdString() << "\n";
    // Lines end in CRLF: one header and four output rows give at least five.
    EXPECT_GE(text.count("\r\n"), 5) << "the header and a row per output";
}

using R = CheckoutResult;
// The case name becomes each test's suffix through the lambda.
INSTANTIATE_TEST_SUITE_P(
    Health, CheckoutProcess,
    ::testing::Values(ProcessCase{"all_ok", {}, -1, {R::Ok, R::Ok, R::Ok, R::Ok}},
                      ProcessCase{"output_3_never_reports",
                                  {"--stuck-output", "00001:3"},
                                  -1,
                                  {R::Ok, R::Ok, R::NoReturn, R::Ok}},
                      // Output 1 takes about half a second; the stop comes during output 2 or 3.
                      ProcessCase{"interrupted", {}, 900, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace telvara
