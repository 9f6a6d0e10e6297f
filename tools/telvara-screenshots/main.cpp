// Renders every window of the panel, with demo modules connected, to PNG files. Runs offscreen:
// anyone can look at the interface without a display.
#include "SimRunner.h"
#include "app/GridRefresh.h"
#include "audit/ui/FormAuditoria.h"
#include "core/ConfigRecord.h"
#include "core/DataRoot.h"
#include "core/TableConnection.h"
#include "core/Version.h"
#include "net/TcpServer.h"
#include "operator/ui/DigitarSenha.h"
#include "operator/ui/FormAlarme.h"
#include "operator/ui/FormControl.h"
#include "operator/ui/FormPainel.h"
#include "operator/ui/Form_hELP.h"
#include "operator/ui/SenhaComandar.h"
#include "records/ui/FormTotal.h"
#include "records/ui/Form_Registros.h"
#include "records/ui/Form_Senha_Apaga.h"
#include "ui/Abertura.h"
#include "ui/ZUW_Mobile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace telvara;

namespace {

// Point names and an analog scale for the demo modules, as an operator would have stored them.
void storeDemoSettings(TableCursor& t) {
    // senha defaults to empty, so rows without a connect password leave it out; only the Sirene
    // row gives one.
    struct P {
        const char *ns, *io, *local, *tipo, *valor, *p1, *p2, *p3, *p4, *amin, *amax, *unid;
        bool exibir;
        const char* senha = "";
    };
    // The Local names Sirene, Válvula and Nível tanque are looked up again for the point dialogs
    // near the end of main, so they must stay spelled as here.
    const P points[] = {
        {"0000112", "1", "Portão", "", "SOM", "", "", "", "", "", "", "", true},
        {"0000112", "2", "Sirene", "", "", "", "", "", "", "", "", "", true, "1234"},
        {"0000314", "1", "Bomba 1", "", "", "12", "", "", "", "", "", "m³", true},
        {"0000314", "5", "Motor", "", "", "", "", "", "", "", "", "", true},
        {"0000420", "4", "Válvula", "SAIDA DIGP", "PC05", "", "", "", "", "", "", "", true},
        {"0000640", "6", "Nível tanque", "", "", "0", "9999", "0", "100", "20", "90", "%", true},
        {"0000640", "7", "Pressão", "", "", "0", "9999", "0", "10", "0", "0", "bar", true},
    };
    // Each point is one record, written by the insert…post pair.
    for (const P& p : points) {
        t.insert();
        t.setText("Ns", p.ns);
        t.setText("NumeroIO", p.io);
        t.setText("Local", QString::fromUtf8(p.local));
        t.setText("Tipo", p.tipo);
        t.setText("Valor", p.valor);
        t.setText("Senha_conecta", p.senha);
        t.setBoolean("Exibir", p.exibir);
        t.setText("INIVAR", p.p1);
        t.setText("FIMVAR", p.p2);
        t.setText("INIESC", p.p3);
        t.setText("FIMESC", p.p4);
        t.setText("SPMIN", p.amin);
        t.setText("SPMAX", p.amax);
        t.setText("Unid", QString::fromUtf8(p.unid));
        t.post();
    }
}

// Runs events for ms milliseconds of wall time; each processEvents call is capped at 20 ms, so the
// elapsed check runs often. Socket, timer and paint work happens here, as no exec() loop runs.
void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Gives the shown widget 150 ms of events to lay out and paint before grabbing it. Example: no
// name and object name "FormTotal" writes OUT/FormTotal.png. The result feeds the failure count.
bool save(QWidget* w, const QString& dir, const QString& name = {}) {
    w->show();
    pump(150);
    const QString file = dir + "/" + (name.isEmpty() ? w->objectName() : name) + ".png";
    const bool ok = w->grab().save(file);
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << file << Qt::endl;
    return ok;
}

constexpr const char* kUsage =
    "Uso: telvara-screenshots PASTA_DE_SAÍDA [PASTA_DAS_FIGURAS]\n"
    "\n"
    "Desenha cada janela do painel, com módulos simulados conectados, em arquivos PNG na\n"
    "PASTA_DE_SAÍDA. Roda sem tela e guarda seu banco de dados numa pasta temporária. As\n"
    "figuras são procuradas na PASTA_DAS_FIGURAS, quando dada, senão como o painel faz.\n"
    "\n"
    "Opções:\n"
    "  -h, --help     mostra este texto e sai\n"
    "  --version      mostra a versão e sai\n";

} // namespace

// Exit status is 0 after help, version, or when every picture was saved; 1 when any failed; 2 for
// an unknown option or not one or two folders.
int main(int argc, char** argv) {
    std::vector<const char*> dirs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("telvara-screenshots %s\n", kVersion);
            return 0;
        }
        // Any other argument beginning with '-' is taken as an option, so a folder given here
        // cannot begin with '-'.
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "telvara-screenshots: erro: opção desconhecida \"%s\"\n\n",
                         argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        }
        dirs.push_back(argv[i]);
    }
    if (dirs.empty() || dirs.size() > 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Must be set before QApplication is built, since the platform is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Made absolute before the working folder may change below, so the pictures still go where the
    // user asked.
    const QString out = QDir(QString::fromLocal8Bit(dirs[0])).absolutePath();
    QDir().mkpath(out);
    if (dirs.size() == 2)
        QDir::setCurrent(QString::fromLocal8Bit(dirs[1]));

    QTemporaryDir root;
    // Points the data folder at the temporary one, so the run writes no real database;
    // QTemporaryDir removes it when main returns.
    qputenv("TELVARA_ROOT", root.path().toLocal8Bit());
    std::uint16_t port;
    {
        // Port 0 makes the system pick a free port; the probe is stopped and that port is stored
        // as the panel's port, and the simulated modules connect to it.
        net::TcpServer probe({});
        probe.start(0);
        port = probe.boundPort();
        probe.stop();
        TableConnection bd;
        bd.open(DataRoot::databaseFile(), "Bd_Valores");
        ConfigRecord cfg(bd.table());
        cfg.createIfMissing();
        cfg.setPortaAndIPSuperv(QString::number(port), "");
        // bd and cfg are destroyed at the end of this block, before the main window is built.
        storeDemoSettings(bd.table());
    }

    // Each failed save adds 1; a failure does not stop the later pictures.
    int failures = 0;
    {
        // The splash is saved and destroyed in its own scope before the main window exists.
        TAbertura splash;
        failures += !save(&splash, out);
    }

    TZUW_Mobile main;
    main.createWindows();
    main.show();

    modsim::SimOptions options;
    options.port = port;
    // A 100 ms status interval and inputs toggling every 300 ms give the panel changes within the
    // pumping below.
    options.intervalMs = 100;
    options.inputs.kind = modsim::InputMode::Kind::Toggle;
    options.inputs.periodMs = 300;
    options.analog.values = {1500, 5000, 0, 0};
    for (const auto& m : modsim::allSimModels())
        options.modules.push_back(
            {&m, QStringLiteral("%1").arg(options.modules.size() + 1, 5, 10, QLatin1Char('0'))});
    modsim::SimRunner runner(
        options, [](const QString&) {}, [](const QString&) {});
    runner.start();

    // The timers' work, without waiting for their intervals.
    for (int k = 0; k < 12; ++k) {
        pump(250);
        main.TimerAtualizaGridTimer();
        main.Timer_Carrega_BancoTimer();
        main.TimerRegLogTimer();
        main.TimerRegTotTimer();
    }
    {
        // One output switched on, so the panel shows an output of each state.
        auto lock = main.panel().table().lock();
        PointTable& t = main.panel().table();
        // The lock taken above covers the whole scan and the write, and ends with the block.
        for (int r = 0; r < t.Total_disp; ++r)
            if (t.cell(col::Numero, r) == "0000314" && t.cell(col::IO, r) == "5")
                t.setCell(col::StCom, r, "ON");
    }
    for (int k = 0; k < 6; ++k) {
        pump(250);
        main.TimerAtualizaGridTimer();
    }
    // The modules stop before any grab, so the states do not change between pictures; one more
    // grid refresh and log pass then shows their last values.
    runner.stop();
    main.TimerAtualizaGridTimer();
    main.TimerRegLogTimer();
    main.Memo1->show(); // the received-serials memo

    const PanelWindows& w = main.windows();
    // The main window is saved before the input below is forced on, so that change shows only in
    // the later pictures.
    failures += !save(&main, out);
    {
        // One input on whatever the toggling left, so the panel shows an input of each state.
        auto lock = main.panel().table().lock();
        PointTable& t = main.panel().table();
        for (int r = 0; r < t.Total_disp; ++r)
            if (t.cell(col::Numero, r) == "0000112" && t.cell(col::IO, r) == "1")
                t.setCell(col::StLido, r, "ON");
    }
    w.FormPainel->show();
    // Run by hand so the panel window takes up the forced states before its picture.
    w.FormPainel->TimerAtualVarsTimer();
    w.FormPainel->refreshPictures();
    for (QWidget* win : std::initializer_list<QWidget*>{
             w.Form_Registros, w.FormTotal, w.FormPainel, w.Form_hELP, w.DigitarSenha,
             w.Form_Senha_Apaga, w.SenhaComandar, w.FormAlarme})
        failures += !save(win, out);
    // The point dialog for a digital output, a pulsed output and an analog input.
    for (const auto& [nome, file] : {std::pair{"Sirene", "FormControl-SaidaDig"},
                                     std::pair{"Válvula", "FormControl-SaidaDigP"},
                                     std::pair{"Nível tanque", "FormControl-EntradaAnc"}}) {
        int row = -1;
        {
            auto lock = main.panel().table().lock();
            const PointTable& t = main.panel().table();
            // Stops at the first row with the name; row stays -1 when none has it.
            for (int r = 0; r < t.Total_disp && row < 0; ++r)
                if (t.cell(col::Nome, r) == QString::fromUtf8(nome))
                    row = r;
        }
        if (row < 0) {
            QTextStream(stdout) << "FAILED no row named " << QString::fromUtf8(nome) << Qt::endl;
            ++failures;
            continue;
        }
        // One FormControl is reused for all three dialogs: shown for the row, saved under the
        // given file name, closed.
        w.FormControl->showForRow(row);
        failures += !save(w.FormControl, out, QLatin1String(file));
        if (QLatin1String(file) == QLatin1String("FormControl-SaidaDig")) {
            // A command accepted and one refused, for the audit trail below.
            w.FormControl->ButtonComando->click();
            w.FormControl->ButtonComando->click();
        }
        w.FormControl->close();
    }

    // The audit trail, with those commands and a setting changed.
    main.panel().auditSetting(QStringLiteral("tela"), QStringLiteral("porta"),
                              QStringLiteral("5000 -> 5001"));
    // Run by hand, so the window takes up the commands and the setting change before its picture.
    main.TimerAuditoriaTimer();
    w.Auditoria->show();
    pump(500);
    failures += !save(w.Auditoria, out);
    w.Auditoria->close();

    // The panel's server is stopped explicitly before the windows and the application are
    // destroyed at the end of main.
    main.panel().server().stop();
    return failures == 0 ? 0 : 1;
}
