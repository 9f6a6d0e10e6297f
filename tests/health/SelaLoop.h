#pragma once

#include "health/CommissioningCheckout.h"
#include "link/LinkFixture.h"
#include "operator/CommandGate.h"
#include "records/EventLog.h"

#include "CommandFrameSplitter.h"
#include "SimModule.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace telvara::test {

// The checkout against a simulated VOLK-Sela in the same process: the module sends a status
// frame every 300 ms through the real link engine and obeys the command frames it gets back.
class SelaLoop : public test::LinkFixture {
protected:
    QTemporaryDir dir;
    EventLog log{clock, LocaleFormats::brazilian()};
    CommandGate gate{table, log};
    ModuleHealth health{clock};
    modsim::SimModule sim{*modsim::findSimModel("sela"), "00042"};
    modsim::CommandFrameSplitter splitter;
    std::shared_ptr<MemoryConnection> conn = connect("10.0.0.7");
    modsim::SimModule::Clock::time_point t0 = modsim::SimModule::Clock::now();
    qint64 elapsedMs = 0;
    QString bitsAtInterrupt;
    // The module's outputs after each frame from the interruption on.
    std::vector<QString> bitsAfterInterrupt;
    // The module's outputs after every frame.
    std::vector<QString> bitsSeen;

    SelaLoop() {
        engine.context().tally = &health;
        log.open(dir.filePath("Bd"));
    }
    void frame() {
        arrive(*conn, sim.statusFrame().toStdString());
        for (char c : conn->takeOutput())
            if (const auto f = splitter.feed(c))
                sim.applyCommand(*f, t0 + std::chrono::milliseconds(elapsedMs));
        bitsSeen.push_back(sim.outputBits());
    }
    // The states output i took in turn, one character each: "010" went ON and back OFF.
    QString moves(int i) const {
        QString out;
        for (const QString& bits : bitsSeen)
            if (out.isEmpty() || out.back() != bits[i])
                out += bits[i];
        return out;
    }
    // Time passes in steps of the checkout's timer; the module speaks every third step.
    // `step` is the checkout's own step or the dialog's.
    template <typename Running, typename Step, typename Interrupt>
    void run(Running running, Step step, Interrupt interrupt, int maxSteps, int interruptAt = -1) {
        for (int s = 0; s < maxSteps && running(); ++s) {
            clock.set(clock.now().addMSecs(CommissioningCheckout::kStepMs));
            elapsedMs += CommissioningCheckout::kStepMs;
            sim.tick(t0 + std::chrono::milliseconds(elapsedMs));
            if (s % 3 == 0) {
                frame();
                if (s > interruptAt && interruptAt >= 0)
                    bitsAfterInterrupt.push_back(sim.outputBits());
            }
            if (s == interruptAt) {
                bitsAtInterrupt = sim.outputBits();
                interrupt();
            } else {
                step();
            }
        }
        for (int k = 0; k < 3; ++k) {
            frame(); // the commands that restore the outputs reach the module
            if (interruptAt >= 0)
                bitsAfterInterrupt.push_back(sim.outputBits());
        }
    }
    CheckoutModule sela() {
        const auto all = registeredModules(table);
        EXPECT_EQ(all.size(), 1u);
        return all.at(0);
    }
};

} // namespace telvara::test
