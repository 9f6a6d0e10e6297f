/*
 * Runs the real module server on a loopback port, with two kinds of client. In the first test a
 * raw TCP stream writes status frames and reads the server's answers byte by byte. In the second,
 * the simulator runner drives many modules of every model and reports each received frame as a
 * JSON log line. The table is filled by the server's network thread, so every read of it is made
 * under table.lock().
 */
#include "link/ModuleModels.h"
#include "link/ModuleServer.h"
#include "net/TcpStream.h"
#include "support/Eventually.h"
#include "support/QtPrinters.h"
#include "support/RecorderUi.h"
#include "support/StatusFrames.h"

#include "LoopbackServer.h"
#include "SimRunner.h"
#include "support/FakeClock.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

using namespace telvara;
using namespace telvara::test;
using namespace std::chrono_literals;

namespace {

class Loopback : public LoopbackServer {
protected:
    // A condition on the table, read under its lock, that the network thread brings about.
    template <typename F> bool waitFor(F condition) {
        // eventually retries the condition, taking the lock on each try so the network thread can
        // write between tries.
        return eventually([&] {
            auto l = table.lock();
            return condition();
        });
    }
    // Returns whatever arrived within 3 s, which may be fewer than n bytes, so a short answer
    // shows up as a failed comparison rather than a hang.
    static std::string readBytes(net::TcpStream& c, std::size_t n) {
        std::string s;
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (s.size() < n && std::chrono::steady_clock::now() < end)
            if (c.waitForData(20))
                s.push_back(static_cast<char>(c.readByte()));
        return s;
    }
};

} // namespace

TEST_F(Loopback, RawModuleIsRegisteredAnsweredAndCommanded) {
    // The connect timeout is 2000.
    auto c = net::TcpStream::connect("127.0.0.1", server.boundPort(), 2000);
    const std::string frame = statusFrame("014", "31415");
    c->write(frame);
    // One "014" frame registers the module as 8 rows.
    ASSERT_TRUE(waitFor([&] { return table.Total_disp == 8; }));
    {
        auto l = table.lock();
        EXPECT_EQ("127.0.0.1", table.cell(col::IP, 0));
        EXPECT_EQ(QString::number(server.boundPort()), table.cell(col::Porta, 0));
        EXPECT_EQ(kBareCaption + " - 127.0.0.1 - 8", table.caption);
    }
    c->write(frame);
    // The second frame is answered with the 26-byte idle frame.
    EXPECT_EQ("<VOLKZUW999000000031415>\r\n", readBytes(*c, 26));

    {
        auto l = table.lock();
        // Row 4 is output 1 of a "014" module. Commanding it ON makes the server send a 24-byte
        // set-outputs frame with no CRLF.
        table.setCell(col::StCom, 4, "ON"); // the first output: no line end on the wire
    }
    c->write(frame);
    EXPECT_EQ("<VOLKZUW010100100031415>", readBytes(*c, 24));
    // Output byte 0x01 reports output 1 ON, so the server goes back to idle answers.
    c->write(statusFrame("014", "31415", 0, 0x01));
    EXPECT_EQ("<VOLKZUW999000000031415>\r\n", readBytes(*c, 26));
    EXPECT_EQ("1", ui.totalConec.first());
}

TEST_F(Loopback, SimulatedModulesOfEveryModelAreAnsweredOnTheirOwnConnections) {
    modsim::SimOptions options;
    options.port = server.boundPort();
    options.intervalMs = 15;
    options.logJson = true;
    options.inputs.kind = modsim::InputMode::Kind::Toggle;
    options.inputs.periodMs = 100;
    // One of each model and three more: 74 rows, within the 100 rows a registration may start in.
    int serial = 20001;
    for (const auto& m : modsim::allSimModels())
        options.modules.push_back({&m, QString::number(serial++)});
    for (int k = 0; k < 3; ++k)
        options.modules.push_back({&modsim::allSimModels()[k], QString::number(serial++)});

    std::mutex m;
    // Counts both "idle" and "applied" results as answers.
    std::map<QString, int> idle;    // answers per module
    std::map<QString, int> foreign; // frames that named another module
    modsim::SimRunner runner(
        options,
        [&](const QString& line) {
            // Only lines with "dir" set to "rx" are counted. Other lines return early.
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o["dir"].toString() != "rx")
                return;
            std::lock_guard g(m);
            const QString serial = o["serial"].toString();
            const QString result = o["result"].toString();
            if (result == "other")
                ++foreign[serial];
            else if (result == "idle" || result == "applied")
                ++idle[serial];
        },
        [](const QString&) {});
    runner.start();
    const auto end = std::chrono::steady_clock::now() + 8s;
    // The run is long enough once every module has at least 10 answers.
    auto enough = [&] {
        std::lock_guard g(m);
        if (idle.size() < options.modules.size())
            return false;
        for (const auto& [s, n] : idle)
            if (n < 10)
                return false;
        return true;
    };
    // Polls every 20 ms for up to 8 s.
    while (!enough() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    // The runner is stopped before the final check, so enough() reads maps that are no longer
    // being written.
    runner.stop();
    ASSERT_TRUE(enough());
    // All of them share 127.0.0.1: each connection still hears only about its own module.
    EXPECT_TRUE(foreign.empty()) << foreign.size() << " modules got frames for another module";

    auto l = table.lock();
    // Every block is whole: one serial number, I/O numbered from 1, the model's length.
    int r = 0;
    int blocks = 0;
    // Walks the rows block by block, each block as long as its model's row count. The walk must
    // end exactly at Total_disp, with one block per simulated module.
    while (r < table.Total_disp) {
        const ModuleModel* model = modelByName(table.cell(col::Modelo, r));
        ASSERT_NE(nullptr, model) << "row " << r;
        for (int n = 1; n <= model->rows(); ++n) {
            EXPECT_EQ(table.cell(col::Numero, r), table.cell(col::Numero, r + n - 1));
            EXPECT_EQ(QString::number(n), table.cell(col::IO, r + n - 1));
        }
        r += model->rows();
        ++blocks;
    }
    EXPECT_EQ(table.Total_disp, r);
    EXPECT_EQ(static_cast<int>(options.modules.size()), blocks);
}
