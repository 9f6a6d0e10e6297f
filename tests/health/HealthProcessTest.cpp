#include "support/DataFolder.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/QtPrinters.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"
#include "support/StatusFrames.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace telvara {
namespace {

using namespace std::chrono_literals;

// The panel and the simulator as separate programs: a VOLK-Sela silenced for 30 s (the simulator
// stopped), and a VOLK-Vica, spoken by the test itself, that sends 5 frames with bad analog
// digits among its good ones. The daily summary is read from the database after a shut-down, and
// again after a second run.
class HealthProcess : public ::testing::Test {
protected:
    // The test's own socket and timer need an event loop.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "health_process_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            static QCoreApplication app(argc, argv);
    }

    test::DataFolder data;
    std::uint16_t port = test::freePort();
    test::PanelProgram panel;
    test::SimulatorProgram modsim;

    static std::string vica(const std::string& analog) {
        return test::statusFrame("040", "00077", 0, 0, "00000" + analog);
    }
    [[nodiscard]] testing::AssertionResult startPanel() {
        return panel.launch(
            TELVARA_PANEL_EXE, data,
            {.workingFolder = TELVARA_ASSETS_DIR, .environment = [](QProcessEnvironment& env) {
                 env.insert("LC_ALL", "pt_BR.UTF-8");
             }});
    }
    // Sends one frame on a connection of its own; true when the panel then closed it.
    bool sendAlone(const std::string& frame) {
        QTcpSocket s;
        s.connectToHost("127.0.0.1", port);
        if (!s.waitForConnected(3000))
            return false;
        s.write(frame.data(), static_cast<qint64>(frame.size()));
        s.flush();
        return s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(3000);
    }
    std::vector<QStringList> day(const QString& serial) {
        return test::sqlRows(data.database(),
                             QStringLiteral("SELECT quadros, recusados, silencios, "
                                            "segundos_ouvidos, segundos_observados FROM "
                                            "SaudeModulosDia WHERE serie = '%1'")
                                 .arg(serial));
    }
    bool answered() {
        bool got = false;
        modsim.readReportsUntil([&](const QJsonObject& o) { got = got || test::isAnswer(o); },
                                [&] { return got; }, 30s);
        return got;
    }
    void TearDown() override {
        if (modsim.processId() > 0)
            ::kill(static_cast<pid_t>(modsim.processId()), SIGCONT);
        modsim.end();
        panel.end();
    }
};

TEST_F(HealthProcess, SilenceRefusalsAndTheDailySummaryAcrossARestart) {
    data.configure({.porta = QString::number(port)});
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, port, {"--module", "sela:1"}, 250));
    ASSERT_TRUE(answered());

    // The Vica keeps talking on its own connection, every 500 ms, all along.
    QTcpSocket vicaLink;
    vicaLink.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(vicaLink.waitForConnected(3000));
    QTimer talk;
    QObject::connect(&talk, &QTimer::timeout, [&] {
        const std::string f = vica("0000000000000000");
        vicaLink.write(f.data(), static_cast<qint64>(f.size()));
    });
    talk.start(500);
    // Registered once the panel answers it (the registering frame goes unanswered).
    ASSERT_TRUE(test::eventually(
        [&] {
            QTest::qWait(100);
            return vicaLink.bytesAvailable() > 0;
        },
        10s, 10ms));
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE(sendAlone(vica("12a4000000000000")))
            << "a refused frame ends its connection: " << k;

    QTest::qWait(3000);
    ASSERT_EQ(::kill(static_cast<pid_t>(modsim.processId()), SIGSTOP), 0);
    QTest::qWait(30000);
    ASSERT_EQ(::kill(static_cast<pid_t>(modsim.processId()), SIGCONT), 0);
    ASSERT_TRUE(answered()) << "heard again";
    QTest::qWait(3000);
    talk.stop();
    ASSERT_TRUE(panel.stop(20s));

    const auto sela = day("0000114");
    ASSERT_EQ(sela.size(), 1u);
    EXPECT_EQ(sela[0][2], "1") << "one silent period";
    const int silentS = sela[0][4].toInt() - sela[0][3].toInt();
    // The supervision may reset the table after five silent passes; the server's restart then
    // adds up to one grid tick before the module is heard again.
    EXPECT_GE(silentS, 28);
    EXPECT_LE(silentS, 36) << "watched " << sela[0][4].toStdString();
    std::cout << "silent " << silentS << " s of " << sela[0][4].toStdString() << " s\n";
    const auto vicaDay = day("0007740");
    ASSERT_EQ(vicaDay.size(), 1u);
    EXPECT_EQ(vicaDay[0][1], "5") << "five refusals";

    // A second run adds to the same day's rows.
    ASSERT_TRUE(startPanel());
    // The simulator connects again after its back-off (at most 5 s).
    QTest::qWait(9000);
    ASSERT_TRUE(panel.stop(20s));
    const auto again = day("0000114");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_GT(again[0][0].toLongLong(), sela[0][0].toLongLong()) << "frames added";
    EXPECT_EQ(again[0][2], "1") << "the silent period is still there";
    EXPECT_EQ(day("0007740")[0][1], "5");
}

} // namespace
} // namespace telvara
