/*
 * Runs the listening tool as a child process and sends it frames over TCP from the test.
 * ToolProcess starts the tool and learns its chosen port from the first line on standard error. It
 * then reads standard output, which holds either one JSON object per frame or text tables. The
 * tests check JSON per frame and the stop after --count, the text output until SIGTERM with exit
 * status 0, and option errors that end with status 2 before any listening.
 */
#include "SupervTestRows.h"
#include "net/TcpServer.h"
#include "net/TcpStream.h"
#include "superv/SupervFrame.h"
#include "support/ChildProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace telvara;

namespace {

const QString kTool = QStringLiteral(TELVARA_SUPERV_LISTEN_PATH);

struct ToolProcess {
    test::ChildProcess p;

    // Starts the tool and returns the port from "listening on ADDRESS:PORT", the first line it
    // writes to stderr; 0 when it does not come.
    std::uint16_t start(QStringList args) {
        // This uses plain start rather than launch, so a tool that fails to start shows up as port
        // 0 instead of an assertion result.
        p.start(kTool, args);
        if (!p.waitForStarted(5000))
            return 0;
        p.setReadChannel(QProcess::StandardError);
        // The loop waits up to 50 rounds of 100 ms, about five seconds, for one whole line.
        for (int i = 0; i < 50 && !p.canReadLine(); ++i)
            p.waitForReadyRead(100);
        const QString line = QString::fromUtf8(p.readLine()).trimmed();
        // The JSON and text output come on standard output, so reading switches back to it once
        // the port is known.
        p.setReadChannel(QProcess::StandardOutput);
        if (!line.startsWith(QStringLiteral("listening on ")))
            return 0;
        // The port is what follows the last ':'. A line without a number yields 0 through toUInt,
        // the same as failure.
        return static_cast<std::uint16_t>(line.section(QLatin1Char(':'), -1).toUInt());
    }

    std::vector<QJsonObject> readJsonLines(std::size_t count) {
        std::vector<QJsonObject> out;
        // The loop allows up to 100 waits of 100 ms. It can return fewer lines than count, or more
        // when several arrive together. A line that is not a JSON object becomes an empty object.
        for (int i = 0; i < 100 && out.size() < count; ++i) {
            if (!p.canReadLine() && !p.waitForReadyRead(100))
                continue;
            while (p.canReadLine())
                out.push_back(QJsonDocument::fromJson(p.readLine()).object());
        }
        return out;
    }
};

} // namespace

TEST(SupervListenTool, PrintsEachFrameAsJsonAndStopsAfterCount) {
    ToolProcess tool;
    const auto port = tool.start({"--port", "0", "--json", "--count", "3"});
    ASSERT_NE(0, port);

    std::vector<SupervRow> rows{test::workedRow()};
    // A non-ASCII name checks that Latin-1 bytes come back as the same text in JSON.
    rows[0][9] = QStringLiteral("Iluminação");
    const std::string good = buildSupervFrame(rows);
    std::string badCrc = good;
    // The last byte is the high CRC byte, so flipping one of its bits spoils only the CRC and
    // leaves the frame's shape intact.
    badCrc.back() = static_cast<char>(badCrc.back() ^ 0x10);
    const std::string big = buildSupervFrame(test::manyRows(115, 40));

    auto c = net::TcpStream::connect("127.0.0.1", port, 2000);
    // Stray bytes come before the first frame, and a 40-byte cut-off frame comes before the big
    // one. Three JSON lines with 1, 1 and 115 rows show the cut-off piece did not swallow the
    // frame after it.
    c->write("noise" + good + badCrc + good.substr(0, 40) + big);

    const auto lines = tool.readJsonLines(3);
    ASSERT_EQ(3u, lines.size());
    const bool crcOk[] = {true, false, true};
    const int rowCount[] = {1, 1, 115};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(crcOk[i], lines[i]["crc_ok"].toBool()) << i;
        EXPECT_EQ(rowCount[i], lines[i]["rows"].toArray().size()) << i;
    }
    EXPECT_EQ(QStringLiteral("Iluminação"), lines[0]["rows"][0][9].toString());
    EXPECT_EQ(static_cast<qint64>(big.size()), lines[2]["bytes"].toInteger());

    // After the third frame, --count 3 makes the tool end by itself with status 0.
    ASSERT_TRUE(tool.p.waitForFinished(5000));
    EXPECT_EQ(QProcess::NormalExit, tool.p.exitStatus());
    EXPECT_EQ(0, tool.p.exitCode());
    const QString errors = QString::fromUtf8(tool.p.readAllStandardError());
    // The bad CRC and the malformed input are reported on standard error, apart from the JSON
    // lines.
    EXPECT_TRUE(errors.contains(QStringLiteral("bad CRC"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("malformed"))) << errors.toStdString();
}

// With a connection still open, SIGTERM ends the tool with status 0.
TEST(SupervListenTool, PrintsTablesUntilTerminated) {
    ToolProcess tool;
    const auto port = tool.start({"--port", "0"});
    ASSERT_NE(0, port);
    auto c = net::TcpStream::connect("127.0.0.1", port, 2000);
    c->write(buildSupervFrame({test::workedRow()}));

    QByteArray out;
    // The loop reads until the last cell of the worked row appears, or for about five seconds.
    for (int i = 0; i < 50 && !out.contains("Conectado"); ++i) {
        tool.p.waitForReadyRead(100);
        out += tool.p.readAllStandardOutput();
    }
    // The frame is the worked one: 112 bytes and CRC E9E4, as in the frame tests.
    EXPECT_TRUE(out.contains("frame 1 from 127.0.0.1: 112 bytes, row count 1, CRC E9E4 ok"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("Número")) << out.toStdString();
    EXPECT_TRUE(out.contains("ENTRADA DIG")) << out.toStdString();

    // terminate sends SIGTERM while the test's connection is still open.
    tool.p.terminate();
    ASSERT_TRUE(tool.p.waitForFinished(5000));
    EXPECT_EQ(QProcess::NormalExit, tool.p.exitStatus());
    EXPECT_EQ(0, tool.p.exitCode());
}

TEST(SupervListenTool, Options) {
    struct Case {
        QStringList args;
        int status;
        std::vector<const char*> inOutput;
    };
    const Case cases[] = {
        {{"--help"}, 0, {"--port", "--json", "--count", "--max-frame", "--help", "SIGTERM"}},
        {{"--port", "65536"}, 2, {"porta inválida"}},
        {{"--count", "x"}, 2, {"contagem inválida"}},
        {{"--count"}, 2, {"precisa de um valor"}},
        {{"--verbose"}, 2, {"opção desconhecida"}},
        {{"--max-frame", "5"}, 2, {"limite de quadro inválido"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        ToolProcess tool;
        tool.p.start(kTool, c.args);
        ASSERT_TRUE(tool.p.waitForFinished(5000));
        EXPECT_EQ(c.status, tool.p.exitCode());
        // Standard output and standard error are searched together, since help and errors may go
        // to either.
        const QByteArray text = tool.p.readAllStandardOutput() + tool.p.readAllStandardError();
        for (const char* s : c.inOutput)
            EXPECT_TRUE(text.contains(s)) << s;
    }
}
