// Every model's pulse, end to end: the simulator's module over a loopback connection to the real
// module server. The module's time and the panel's clock move together in steps of one frame
// interval, so the pulse's length is read from the frames without waiting for it.
#include "link/ModuleModels.h"
#include "link/ModuleServer.h"
#include "net/TcpStream.h"
#include "support/Eventually.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"
#include "support/RecorderUi.h"

#include "CommandFrameSplitter.h"
#include "LoopbackServer.h"
#include "SimModule.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

using namespace telvara;
using namespace telvara::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kInterval = 200ms;

using PulseLoopback = LoopbackServer;

// One simulated module on its own connection, answered frame by frame.
class Module {
public:
    Module(const modsim::SimModel& model, const QString& serial, std::uint16_t port,
           FakeClock& clock)
        : sim(model, serial)
        , stream_(net::TcpStream::connect("127.0.0.1", port, 5000))
        , clock_(clock) {}

    // One frame interval later: the status frame.
    void send() {
        now += kInterval;
        clock_.set(clock_.now().addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(kInterval).count()));
        sim.tick(now);
        const QByteArray status = sim.statusFrame();
        stream_->write(
            std::string_view(status.constData(), static_cast<std::size_t>(status.size())));
    }
    // The status frame, then the panel's answer, which the module obeys. Empty when no answer
    // came.
    QByteArray exchange() {
        send();
        QByteArray answer;
        // Generous: every status frame is answered at once on an idle machine.
        eventually(
            [&] {
                while (answer.isEmpty() && stream_->waitForData(0))
                    if (auto f = splitter_.feed(static_cast<char>(stream_->readByte())))
                        answer = *f;
                return !answer.isEmpty();
            },
            10s, 1ms);
        if (!answer.isEmpty())
            sim.applyCommand(answer, now);
        return answer;
    }

    modsim::SimModule sim;
    modsim::SimModule::Clock::time_point now{};

private:
    std::unique_ptr<net::TcpStream> stream_;
    FakeClock& clock_;
    modsim::CommandFrameSplitter splitter_;
};

bool idle(const QByteArray& frame) {
    return frame.startsWith("<VOLKZUW999");
}

} // namespace

TEST_F(PulseLoopback, EveryModelsPulseLastsItsLengthAndEndsOff) {
    struct Case {
        const char* model;
        int output; // from 0
        QString code;
        std::chrono::milliseconds length;
    };
    // The Tove's pulse time counts 1/40 s, which its unit-L frame (n x 40) fills exactly; its
    // unit-C frame carries the stored tenths as that count.
    const std::vector<Case> cases{
        {"lira", 1, "PC05", 500ms},  {"lira", 0, "PL02", 2000ms}, {"orla", 1, "PC07", 700ms},
        {"orla", 3, "PL03", 3000ms}, {"sela", 0, "PC10", 1000ms}, {"sela", 3, "PL02", 2000ms},
        {"tove", 4, "PL02", 2000ms}, {"tove", 7, "PL05", 5000ms}, {"tove", 2, "PC05", 125ms},
        {"vica", 2, "PC05", 500ms},  {"vica", 0, "PL02", 2000ms},
    };
    int serial = 30001;
    for (const Case& c : cases) {
        const std::string what = std::string(c.model) + " output " + std::to_string(c.output + 1) +
                                 " " + c.code.toStdString();
        SCOPED_TRACE(what);
        const modsim::SimModel& model = *modsim::findSimModel(c.model);
        const ModuleModel& rules = *modelByName(
            QString::fromLatin1(model.name.data(), static_cast<qsizetype>(model.name.size())));
        Module m(model, QString::number(serial++), server.boundPort(), clock);
        // The first frame registers the module; the next one is answered.
        m.send();
        int first = -1;
        ASSERT_TRUE(eventually([&] {
            auto l = table.lock();
            for (int r = 0; r < table.Total_disp && first < 0; ++r)
                if (table.cell(col::Numero, r).startsWith(m.sim.serial()))
                    first = r;
            return first >= 0;
        }));
        ASSERT_TRUE(idle(m.exchange()));
        {
            auto l = table.lock();
            // As the operator's command leaves the row.
            const int row = first + rules.firstOutput + c.output;
            table.setCell(col::Valor, row, c.code);
            table.setCell(col::StLido, row, "ON");
            table.setCell(col::StCom, row, "PUL");
        }
        const QByteArray pulse = m.exchange();
        ASSERT_FALSE(idle(pulse)) << pulse.toStdString();
        ASSERT_TRUE(m.sim.output(c.output)) << "the module pulses";
        const auto started = m.now;

        // Status frames until the module reports the output OFF; only idle frames meanwhile.
        int frames = 0;
        const int limit = static_cast<int>((c.length + 10s) / kInterval);
        while (m.sim.output(c.output) && frames++ < limit) {
            const QByteArray answer = m.exchange();
            ASSERT_TRUE(idle(answer)) << "while the pulse runs: " << answer.toStdString();
        }
        const auto lasted = m.now - started;
        EXPECT_GE(lasted, c.length) << "cut short";
        EXPECT_LE(lasted, c.length + kInterval) << "held longer than its length";

        // It stays OFF: the panel agrees and keeps answering idle.
        for (int k = 0; k < 5; ++k) {
            EXPECT_TRUE(idle(m.exchange()));
            EXPECT_FALSE(m.sim.output(c.output));
        }
        auto l = table.lock();
        const int row = first + rules.firstOutput + c.output;
        EXPECT_EQ("OFF", table.cell(col::StLido, row));
        EXPECT_EQ("OFF", table.cell(col::StCom, row));
    }
}
