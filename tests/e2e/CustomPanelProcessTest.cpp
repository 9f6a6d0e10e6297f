// The real telvara-panel on a desktop of its own, with its custom control panel against a
// simulated module: real pointer and key input (xdotool), the panel's texts read as a screen
// reader reads them, its pictures from the screen's pixels.
#include "e2e/DesktopFixture.h"
#include "support/Eventually.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"

#include <QJsonObject>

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
const QString kGridTitle = "^Telvara - Painel de Controle";

// The faces of the output's pictures ("ComDesl.bmp", "Comliga.bmp"); nothing else in an item
// comes near either colour.
constexpr test::Colour kOutputOff{60, 100, 70};
constexpr test::Colour kOutputOn{40, 200, 70};
constexpr int kTolerance = 12;
// Well below the face of a 40-pixel picture and well above its smoothed edge.
constexpr int kFace = 300;

// Right of the item's picture, in its lower half: where the detail line is drawn.
QRect detailLine(const QRect& item) {
    return item.adjusted(56, item.height() / 2, 0, 0);
}

// What a window manager does for the close button: WM_DELETE_WINDOW to the window.
[[nodiscard]] testing::AssertionResult requestClose(const QByteArray& display, quint32 window) {
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    if (const int error = xcb_connection_has_error(c); error != 0) {
        xcb_disconnect(c);
        return testing::AssertionFailure() << "no connection to the display: error " << error;
    }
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
    const bool delivered = error == nullptr;
    std::free(error);
    xcb_disconnect(c);
    if (delivered)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the close request did not reach the window";
}

class CustomPanelProcess : public test::PanelOnDesktopTest {
protected:
    [[nodiscard]] testing::AssertionResult startPanel() {
        return panel.launch(
            TELVARA_PANEL_EXE, data,
            {.workingFolder = TELVARA_ASSETS_DIR, .environment = [this](QProcessEnvironment& env) {
                 desktop.addTo(env);
             }});
    }
    // A VOLK-Lira 12345 (output 1 is its point 2), until it has been answered.
    [[nodiscard]] testing::AssertionResult startModule() {
        if (testing::AssertionResult started =
                modsim.launch(TELVARA_MODSIM_EXE, port, {"--module", "lira:12345"});
            !started)
            return started;
        if (modsim.waitForReport([](const QJsonObject& o) { return o["result"] == "idle"; }, 20s))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the module was not registered and answered";
    }
    // The first object a screen reader finds with this role and name, within the limit.
    std::optional<test::Accessible> waitFor(const QString& role, const QString& name,
                                            std::chrono::milliseconds limit = 10s) {
        return desktop.waitFor(role, name, limit);
    }
    int storedAbrirPainel() {
        const QString stored = test::sqlValue(
            data.database(), "SELECT Abrir_painel FROM Bd_Valores ORDER BY rowid LIMIT 1");
        return stored.isEmpty() ? -1 : stored.toInt();
    }
};

} // namespace

TEST_F(CustomPanelProcess, OperatorSetsThePanelToOpenAtStartAndSwitchesAnOutputFromIt) {
    data.configure({.porta = QString::number(port)});
    data.storePoint({.ns = "1234512", .io = "2", .local = "Sirene", .senha = "abc"});

    // First start, with the grid: its monitor icon opens the panel once the grid shows the module.
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModule());
    std::optional<test::Accessible> icon = waitFor("graphic", "Painel personalizado");
    ASSERT_TRUE(icon);
    ASSERT_TRUE(test::eventually([&] { return desktop.has(*icon, test::AccessibleState::Enabled); },
                                 15s, test::kLook));
    desktop.click(desktop.extents(*icon));
    QString painel = desktop.waitForWindow(kPanelTitle);
    ASSERT_FALSE(painel.isEmpty()) << "the monitor icon opens the panel";
    EXPECT_FALSE(desktop.windowShown(kGridTitle)) << "the grid is hidden";

    // The operator checks "Abrir ao iniciar"; the close stores it and, with it checked, ends the
    // program.
    const std::optional<test::Accessible> box = waitFor("check box", "Abrir ao iniciar");
    ASSERT_TRUE(box);
    EXPECT_FALSE(desktop.has(*box, test::AccessibleState::Checked));
    desktop.click(desktop.extents(*box));
    ASSERT_TRUE(test::eventually([&] { return desktop.has(*box, test::AccessibleState::Checked); },
                                 5s, test::kLook));
    EXPECT_EQ(0, storedAbrirPainel()) << "checking the box stores nothing yet";
    ASSERT_TRUE(requestClose(desktop.display(), painel.toUInt()));
    ASSERT_TRUE(panel.waitForFinished(15000)) << "closing the panel ends the program";
    EXPECT_EQ(0, panel.exitCode());
    EXPECT_EQ(1, storedAbrirPainel()) << "the close stored the checked box";
    modsim.end();

    // Second start: the panel opens instead of the grid.
    ASSERT_TRUE(startPanel());
    painel = desktop.waitForWindow(kPanelTitle);
    ASSERT_FALSE(painel.isEmpty()) << "the panel opens at start";
    EXPECT_FALSE(desktop.windowShown(kGridTitle)) << "the grid is hidden";
    ASSERT_TRUE(startModule());
    const auto registered = std::chrono::steady_clock::now();

    // The item shows the output off: its detail line has the state read, its picture is off.
    std::optional<test::Accessible> sirene = waitFor("list item", "Sirene");
    ASSERT_TRUE(sirene);
    EXPECT_TRUE(
        test::eventually([&] { return desktop.description(*sirene) == "OFF"; }, 5s, test::kLook))
        << desktop.description(*sirene).toStdString();
    const QRect item = desktop.extents(*sirene);
    ASSERT_FALSE(item.isEmpty());
    EXPECT_GT(desktop.pixelsNear(item, kOutputOff, kTolerance), kFace);
    EXPECT_EQ(0, desktop.pixelsNear(item, kOutputOn, kTolerance));
    const QByteArray offLine = desktop.pixels(detailLine(item));
    ASSERT_FALSE(offLine.isEmpty());

    // The stored settings, the command password among them, reach the new rows 4.5 s after the
    // registration.
    std::this_thread::sleep_until(registered + 6s);
    desktop.click(item);
    const QString senha = desktop.waitForWindow("^SENHA$");
    ASSERT_FALSE(senha.isEmpty()) << "the command password dialog opens";
    desktop.xdotool({"windowfocus", "--sync", senha});
    desktop.xdotool({"type", "--delay", "80", "abc"});

    EXPECT_TRUE(modsim.waitForReport(
        [](const QJsonObject& o) { return o["dir"] == "rx" && o["result"] == "applied"; }, 15s))
        << "the command frame reached the module";
    EXPECT_TRUE(modsim.waitForReport(
        [](const QJsonObject& o) {
            return o["dir"] == "tx" && o["outputs"].toString().startsWith('1');
        },
        10s))
        << "the module reports its output ON";
    EXPECT_TRUE(test::eventually([&] { return !desktop.windowShown("^SENHA$"); }, 5s, test::kLook))
        << "the dialog closed without Ok";

    // The panel, the active window again as after a window manager's hand-back, follows the
    // module: the detail line says ON and the picture turns on.
    desktop.xdotool({"windowfocus", "--sync", painel});
    EXPECT_TRUE(
        test::eventually([&] { return desktop.description(*sirene) == "ON"; }, 5s, test::kLook))
        << desktop.description(*sirene).toStdString();
    EXPECT_TRUE(test::eventually(
        [&] {
            return desktop.pixelsNear(item, kOutputOn, kTolerance) > kFace &&
                   desktop.pixelsNear(item, kOutputOff, kTolerance) == 0;
        },
        5s, test::kLook))
        << desktop.pixelsNear(item, kOutputOn, kTolerance) << " pixels of the ON face, "
        << desktop.pixelsNear(item, kOutputOff, kTolerance) << " of the OFF face";
    EXPECT_TRUE(offLine != desktop.pixels(detailLine(item))) << "the detail line is drawn anew";

    ASSERT_TRUE(requestClose(desktop.display(), painel.toUInt()));
    ASSERT_TRUE(panel.waitForFinished(15000)) << "closing the panel ends the program";
    EXPECT_EQ(0, panel.exitCode());
    EXPECT_EQ(1, storedAbrirPainel());
    const std::vector<QStringList> commands =
        test::sqlRows(data.database(), "SELECT Descricao, Nome, Ns_causador FROM BD_Eventos "
                                       "WHERE Tipo_evento LIKE 'Comando%'");
    ASSERT_FALSE(commands.empty()) << "the command event";
    EXPECT_EQ((QStringList{"ON", "Sirene", "1234512"}), commands[0]);
}
