// The real telvara-panel on a desktop with a window manager, where a window gets the keyboard as
// on a workstation: the manager gives it to a newly shown window, and takes it from a window only
// for another one. The operator's hands are xdotool's real pointer and key input; nothing here
// hands a window the focus.
#include "e2e/DesktopFixture.h"
#include "support/Eventually.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace telvara;
using namespace std::chrono_literals;

namespace {

const QString kGridTitle = "^Telvara - Painel de Controle";
const QString kPanelTitle = "^Telvara - Controle e Monitoramento$";

class FocusOnDesktop : public test::PanelOnDesktopTest {
protected:
    bool onTop(const QString& window) {
        const std::vector<quint32> order = desktop.stacking();
        return !order.empty() && order.back() == window.toUInt();
    }
    bool below(const QString& lower, const QString& upper) {
        const std::vector<quint32> order = desktop.stacking();
        const auto l = std::find(order.begin(), order.end(), lower.toUInt());
        const auto u = std::find(order.begin(), order.end(), upper.toUInt());
        return l != order.end() && u != order.end() && l < u;
    }
};

} // namespace

// A VOLK-Vica whose first analog channel stays above its upper limit: the alarm pop-up is out and
// comes forward at every supervision pass while the operator clicks an output with a command
// password in the custom panel and types the password key by key.
TEST_F(FocusOnDesktop, ACommandPasswordTypedWhileAnAlarmIsOutIsAccepted) {
    data.configure({.porta = QString::number(port)});
    // The Vica's rows: 0-1 inputs, 2-3 outputs, 4 the pulse output, 5-8 analog inputs.
    data.storePoint({.ns = "0000140", .io = "3", .local = "Bomba", .senha = "abc"});
    data.storePoint({.ns = "0000140",
                     .io = "6",
                     .local = "Nível",
                     .iniVar = "0",
                     .fimVar = "10000",
                     .iniEsc = "0",
                     .fimEsc = "100",
                     .spMin = "10",
                     .spMax = "50"});

    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, port,
                              {"--module", "vica:00001", "--analog", "9000,0,0,0"}));
    ASSERT_TRUE(
        modsim.waitForReport([](const QJsonObject& o) { return o["result"] == "idle"; }, 20s))
        << "the module was not answered";

    // The monitor icon opens the custom panel once the grid holds the module.
    const std::optional<test::Accessible> icon = waitFor("graphic", "Painel personalizado");
    ASSERT_TRUE(icon);
    ASSERT_TRUE(test::eventually([&] { return desktop.has(*icon, test::AccessibleState::Enabled); },
                                 15s, test::kLook));
    desktop.click(desktop.extents(*icon));
    const QString painel = desktop.waitForWindow(kPanelTitle);
    desktop.saveShot("focus-0-custom-panel");
    ASSERT_TRUE(becomesActive(painel)) << "the custom panel has the keyboard; active: " << active();

    // The stored limits reach the rows 4.5 s after the registration; 90 is above 50.
    const QString alarme = desktop.waitForWindow("^ALARME$");
    ASSERT_FALSE(alarme.isEmpty()) << "the alarm pop-up";
    std::this_thread::sleep_for(1500ms); // a few supervision passes
    EXPECT_TRUE(becomesActive(painel))
        << "the alarm pop-up took the keyboard; active: " << active();
    desktop.saveShot("focus-1-alarm-out");

    const std::optional<test::Accessible> bomba = waitFor("list item", "Bomba");
    ASSERT_TRUE(bomba);
    desktop.click(desktop.extents(*bomba));
    const QString senha = desktop.waitForWindow("^SENHA$");
    ASSERT_TRUE(becomesActive(senha))
        << "the command password dialog has the keyboard; active: " << active();
    desktop.saveShot("focus-2-password-dialog");
    type("a");
    // A supervision pass (every 8.5 s while the module is heard) brings the alarm over the dialog,
    // and the rest of the password still goes to the dialog.
    ASSERT_TRUE(test::eventually([&] { return onTop(alarme); }, 12s, test::kLook))
        << "the alarm pop-up comes forward while the operator types";
    EXPECT_TRUE(desktop.windowShown("^SENHA$")) << "the dialog stays open";
    EXPECT_TRUE(becomesActive(senha)) << "the dialog keeps the keyboard; active: " << active();
    desktop.saveShot("focus-3-alarm-over-the-dialog");
    type("bc");

    bool commanded = false, reportedOn = false;
    modsim.readReportsUntil(
        [&](const QJsonObject& o) {
            if (o["dir"] == "rx" && o["result"] == "applied")
                commanded = true;
            if (commanded && o["dir"] == "tx" && o["outputs"].toString().startsWith('1'))
                reportedOn = true;
        },
        [&] { return reportedOn; }, 15s);
    EXPECT_TRUE(commanded) << "the module got no command frame";
    EXPECT_TRUE(reportedOn) << "the module did not report its first output ON";
    EXPECT_TRUE(test::eventually([&] { return !desktop.windowShown("^SENHA$"); }, 5s, test::kLook))
        << "the dialog closes once the password is typed";
    EXPECT_TRUE(desktop.windowShown("^ALARME$")) << "the channel is still out of limits";
    desktop.saveShot("focus-4-commanded");
    EXPECT_EQ((std::vector<QStringList>{{"Comando I/O:3", "ON", "Bomba", "0000140"}}),
              query("SELECT Tipo_evento, Descricao, Nome, Ns_causador FROM BD_Eventos "
                    "WHERE Tipo_evento LIKE 'Comando%'"));
}

// The event report is open behind the main window: F2 on the main window brings it forward with
// the keyboard.
TEST_F(FocusOnDesktop, F2BringsTheOpenEventReportForwardWithTheFocus) {
    data.configure({.porta = QString::number(port)});
    ASSERT_TRUE(startPanel());
    const QString grid = desktop.waitForWindow(kGridTitle);
    ASSERT_TRUE(becomesActive(grid, 15s)) << "the main window has the keyboard at start";

    keys({"F2"});
    const QString report = desktop.waitForWindow("de Eventos");
    ASSERT_TRUE(becomesActive(report)) << "F2 opens the event report with the keyboard";

    // The operator goes back to the main window, which covers the report.
    desktop.xdotool({"windowactivate", "--sync", grid});
    ASSERT_TRUE(becomesActive(grid));
    ASSERT_TRUE(test::eventually([&] { return below(report, grid); }, 5s, test::kLook));
    EXPECT_TRUE(desktop.windowShown("de Eventos")) << "the report stays open behind";
    desktop.saveShot("focus-5-report-behind");

    keys({"F2"});
    EXPECT_TRUE(becomesActive(report)) << "F2 gives the open report the keyboard";
    EXPECT_TRUE(test::eventually([&] { return onTop(report); }, 5s, test::kLook))
        << "F2 brings the open report to the top";
    desktop.saveShot("focus-6-report-forward");
}

// `telvara-panel 2>err`: the banner's double click after a click on row 0, column 1 of the grid
// shows the software password in a box, and nothing of it reaches standard error.
TEST_F(FocusOnDesktop, BannerPasswordBoxLeavesNoPasswordOnStandardError) {
    const QString secret = "Segredo-73";
    data.configure({.porta = QString::number(port), .senhaSoftware = secret});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString err = dir.filePath("err");
    ASSERT_TRUE(startPanel(err));
    const QString grid = desktop.waitForWindow(kGridTitle);
    ASSERT_TRUE(becomesActive(grid, 15s));

    std::optional<test::Accessible> table = waitFor("table", "Pontos");
    ASSERT_TRUE(table);
    std::optional<test::Accessible> cell;
    ASSERT_TRUE(test::eventually([&] { return (cell = desktop.cell(*table, 0, 1)).has_value(); },
                                 10s, test::kLook));
    desktop.click(desktop.extents(*cell));
    // The banner: the 58 pixels above the grid, in the middle, clear of its pictures at both ends.
    const QRect cells = desktop.extents(*table);
    ASSERT_FALSE(cells.isEmpty());
    const QPoint banner(cells.left() + cells.width() / 2, cells.top() - 29);
    desktop.xdotool({"mousemove", "--sync", QString::number(banner.x()),
                     QString::number(banner.y()), "click", "--repeat", "2", "--delay", "80", "1"});

    const std::optional<test::Accessible> text = waitFor("label", "Senha : " + secret, 10s);
    ASSERT_TRUE(text) << "the password box";
    desktop.saveShot("focus-7-banner-password");
    keys({"Return"});
    EXPECT_TRUE(test::eventually([&] { return !desktop.find("label", "Senha : " + secret); }, 5s,
                                 test::kLook))
        << "Enter closes the box that has the keyboard";

    ASSERT_TRUE(panel.stop());
    QFile f(err);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_FALSE(written.contains(secret.toUtf8())) << written.toStdString();
}

// A "Gravar" refused for a pulse time too long: the message box, titled with the main window's
// caption, has the keyboard; Enter gives it back to the point dialog, still open with what the
// operator typed.
TEST_F(FocusOnDesktop, ARefusedGravarKeepsThePointDialogWithWhatWasTyped) {
    data.configure({.porta = QString::number(port)});
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(modsim.launch(TELVARA_MODSIM_EXE, port, {"--module", "sela:00001"}));
    const QString grid = desktop.waitForWindow(kGridTitle);
    ASSERT_TRUE(becomesActive(grid, 15s));

    // Row 4, the Sela's first output, once the grid shows the module.
    const std::optional<test::Accessible> table = waitFor("table", "Pontos");
    ASSERT_TRUE(table);
    std::optional<test::Accessible> number;
    ASSERT_TRUE(test::eventually(
        [&] {
            number = desktop.cell(*table, 4, 0);
            return number && !desktop.name(*number).isEmpty();
        },
        20s, test::kLook));
    const QString caption = desktop.xdotool({"getwindowname", grid});
    desktop.click(desktop.extents(*number));
    const QString dialog = desktop.waitForWindow("^Configura");
    ASSERT_TRUE(becomesActive(dialog)) << "active: " << active();

    keys({"ctrl+a"});
    type("Buzina nova");
    const std::optional<test::Accessible> pulso = waitFor("check box", "Pulso");
    ASSERT_TRUE(pulso);
    desktop.click(desktop.extents(*pulso));
    const std::optional<test::Accessible> tempo = waitFor("text", "Tempo do pulso");
    ASSERT_TRUE(tempo);
    desktop.click(desktop.extents(*tempo));
    type("11");
    const std::optional<test::Accessible> gravar = waitFor("push button", "Gravar");
    ASSERT_TRUE(gravar);
    desktop.click(desktop.extents(*gravar));

    ASSERT_TRUE(waitFor("label", "Tempo máximo = 10 segundos ", 10s)) << "the refusal";
    ASSERT_TRUE(test::eventually(
        [&] {
            const quint32 box = desktop.activeWindow();
            return box != 0 && box != dialog.toUInt() && box != grid.toUInt();
        },
        5s, test::kLook))
        << "the message box has the keyboard; active: " << active();
    EXPECT_EQ(caption.toStdString(), active()) << "the box carries the main window's caption";
    desktop.saveShot("focus-8-gravar-refused");

    keys({"Return"});
    EXPECT_TRUE(becomesActive(dialog)) << "the dialog has the keyboard again; active: " << active();
    const std::optional<test::Accessible> nome = waitFor("text", "Novo nome:");
    ASSERT_TRUE(nome);
    EXPECT_EQ("Buzina nova", desktop.text(*nome));
    EXPECT_EQ("11", desktop.text(*tempo));
    EXPECT_TRUE(desktop.has(*pulso, test::AccessibleState::Checked));
    desktop.saveShot("focus-9-dialog-after-the-refusal");
    EXPECT_TRUE(query("SELECT Local FROM Bd_Valores WHERE Local = 'Buzina nova'").empty())
        << "nothing saved";
}
