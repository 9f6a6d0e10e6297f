// The real telvara-panel on a virtual X display, opening the custom control panel at start and
// driven by real pointer and key input (xdotool) against a simulated module.
#include "core/ConfigRecord.h"
#include "core/TableConnection.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

using namespace telvara;
using namespace std::chrono_literals;

namespace {

const QString kPanelTitle = "^Telvara - Controle e Monitoramento$";

// What a window manager does for the close button: WM_DELETE_WINDOW to the window.
void requestClose(const QByteArray& display, quint32 window) {
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    ASSERT_EQ(0, xcb_connection_has_error(c));
    const auto atom = [c](const char* name) {
        auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // Checked: the request has reached the server before the connection goes.
    const xcb_void_cookie_t sent = xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&ev));
    xcb_generic_error_t* error = xcb_request_check(c, sent);
    EXPECT_EQ(nullptr, error);
    std::free(error);
    xcb_disconnect(c);
}

class CustomPanelProcess : public ::testing::Test {
protected:
    QTemporaryDir root;
    std::uint16_t port = test::freePort();
    QProcess xvfb, panel, modsim;
    QByteArray display;

    void SetUp() override {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps)";
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!xvfb.canReadLine() && std::chrono::steady_clock::now() < end)
            xvfb.waitForReadyRead(100);
        display = ":" + xvfb.readLine().trimmed();
        ASSERT_NE(":", display) << "Xvfb gave no display number";
    }
    void TearDown() override {
        for (QProcess* p : {&modsim, &panel, &xvfb})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
    }
    // xdotool's first output line, or empty on failure or after the time limit.
    QString xdotool(const QStringList& args, int limitMs = 15000) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start("xdotool", args);
        if (!p.waitForFinished(limitMs)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).section('\n', 0, 0).trimmed();
    }
    QString waitForWindow(const QString& title) {
        return xdotool({"search", "--sync", "--onlyvisible", "--name", title});
    }
    // Reads the simulator's JSON lines until one satisfies `done`.
    bool simulatorReports(const std::function<bool(const QJsonObject&)>& done,
                          std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            modsim.waitForReadyRead(100);
            while (modsim.canReadLine())
                if (done(QJsonDocument::fromJson(modsim.readLine()).object()))
                    return true;
        }
        return false;
    }
};

} // namespace

TEST_F(CustomPanelProcess, OperatorSwitchesAnOutputWithItsPasswordFromThePanelOpenedAtStart) {
    {
        TableConnection bd;
        bd.open(root.filePath("Orvanel/Bd"), "Bd_Valores");
        ConfigRecord cfg(bd.table());
        cfg.createIfMissing();
        cfg.setPortaAndIPSuperv(QString::number(port), "");
        cfg.setAbrir_painel(true);
        TableCursor& t = bd.table();
        t.insert();
        t.setText("Ns", "1234512"); // VOLK-Lira 12345, output 1 is point 2
        t.setText("NumeroIO", "2");
        t.setText("Local", "Sirene");
        t.setText("Senha_conecta", "abc");
        t.setBoolean("Exibir", true);
        t.post();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TELVARA_ROOT", root.path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    panel.setProcessEnvironment(env);
    panel.setWorkingDirectory(TELVARA_ASSETS_DIR);
    panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    panel.start(TELVARA_PANEL_EXE, {});
    ASSERT_TRUE(panel.waitForStarted(5000));

    const QString painel = waitForWindow(kPanelTitle);
    ASSERT_FALSE(painel.isEmpty()) << "the panel opens at start";
    EXPECT_TRUE(
        xdotool({"search", "--onlyvisible", "--name", "^Telvara - Painel de Controle"}).isEmpty())
        << "the grid is hidden";

    modsim.start(TELVARA_MODSIM_EXE, {"--port", QString::number(port), "--module", "lira:12345",
                                      "--interval", "200", "--log-json"});
    ASSERT_TRUE(modsim.waitForStarted(5000));
    ASSERT_TRUE(simulatorReports([](const QJsonObject& o) { return o["result"] == "idle"; }, 20s))
        << "registered and answered";
    // The stored settings, the command password among them, reach the new rows 4.5 s after the
    // registration.
    std::this_thread::sleep_for(6s);

    // The only item sits at the top left of the list, below the status line.
    xdotool({"mousemove", "--window", painel, "100", "50", "click", "1"});
    const QString senha = waitForWindow("^SENHA$");
    ASSERT_FALSE(senha.isEmpty()) << "the command password dialog opens";
    xdotool({"windowfocus", "--sync", senha});
    xdotool({"type", "--delay", "80", "abc"});

    EXPECT_TRUE(simulatorReports(
        [](const QJsonObject& o) { return o["dir"] == "rx" && o["result"] == "applied"; }, 15s))
        << "the command frame reached the module";
    EXPECT_TRUE(simulatorReports(
        [](const QJsonObject& o) {
            return o["dir"] == "tx" && o["outputs"].toString().startsWith('1');
        },
        10s))
        << "the module reports its output ON";
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^SENHA$"}).isEmpty())
        << "the dialog closed without Ok";

    requestClose(display, painel.toUInt());
    ASSERT_TRUE(panel.waitForFinished(15000)) << "closing the panel ends the program";
    EXPECT_EQ(0, panel.exitCode());

    SQLite::Database db(root.filePath("Orvanel/Bd").toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement cfg(db, "SELECT Abrir_painel FROM Bd_Valores ORDER BY rowid LIMIT 1");
    ASSERT_TRUE(cfg.executeStep());
    EXPECT_EQ(1, cfg.getColumn(0).getInt());
    SQLite::Statement ev(db, "SELECT Descricao, Nome, Ns_causador FROM BD_Eventos WHERE "
                             "Tipo_evento LIKE 'Comando%'");
    ASSERT_TRUE(ev.executeStep()) << "the command event";
    EXPECT_EQ("ON", ev.getColumn(0).getString());
    EXPECT_EQ("Sirene", ev.getColumn(1).getString());
    EXPECT_EQ("1234512", ev.getColumn(2).getString());
}
