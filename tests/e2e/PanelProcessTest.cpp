// The real telvara-panel, offscreen or on a desktop of its own, with the simulator's modules and
// the supervisory receiver.
#include "e2e/Desktop.h"
#include "net/TcpServer.h"
#include "net/TcpStream.h"
#include "support/DataFolder.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/QtPrinters.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace telvara;
using telvara::test::freePort;
using namespace std::chrono_literals;

namespace {

// The TCP ports a process listens on: its socket descriptors matched against the kernel's tables.
std::set<int> listeningPorts(qint64 pid) {
    std::set<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[128] = {};
        const QByteArray link = fds.filePath(fd).toLocal8Bit();
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 &&
            QByteArray(target).startsWith("socket:["))
            inodes.insert(QString::fromLatin1(target).mid(8).chopped(1));
    }
    std::set<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(table);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine(); // header
        while (!f.atEnd()) {
            const QStringList c = QString::fromLatin1(f.readLine()).split(' ', Qt::SkipEmptyParts);
            if (c.size() > 9 && c[3] == "0A" && inodes.count(c[9]))
                ports.insert(c[1].section(':', -1).toInt(nullptr, 16));
        }
    }
    return ports;
}

class PanelProcess : public ::testing::Test {
protected:
    test::DataFolder data;
    std::uint16_t port = freePort();
    test::PanelProgram panel;
    test::SimulatorProgram modsim;

    // The data folder as a first start leaves it, with the module port moved to a free one.
    void configure(test::Configuration settings = {}) {
        settings.porta = settings.porta.value_or(QString::number(port));
        data.configure(settings);
    }
    void configure(const QString& ipSuperv) { configure({.ipSuperv = ipSuperv}); }
    // Read-only, waiting while the panel holds a write lock.
    SQLite::Database openDb() {
        SQLite::Database db(data.database().toStdString(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(3000);
        return db;
    }
    // Offscreen, or on the given desktop where a test drives it with real input.
    [[nodiscard]] testing::AssertionResult
    startPanel(const test::Desktop* desktop = nullptr,
               QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        return panel.launch(TELVARA_PANEL_EXE, data,
                            {.workingFolder = TELVARA_ASSETS_DIR,
                             .environment =
                                 [desktop](QProcessEnvironment& env) {
                                     if (desktop != nullptr)
                                         desktop->addTo(env);
                                     // a Brazilian workstation's formats
                                     env.insert("LC_ALL", "pt_BR.UTF-8");
                                     env.insert("LANG", "pt_BR.UTF-8");
                                 },
                             .channels = channels});
    }
    [[nodiscard]] testing::AssertionResult startModules(const QStringList& modules = {"--all"}) {
        return modsim.launch(TELVARA_MODSIM_EXE, port, modules);
    }
    // Serial numbers (seven characters) of the simulated modules that got an answer.
    std::set<QString> waitForAnsweredModules(std::size_t count) {
        std::set<QString> answered;
        modsim.readReportsUntil(
            [&](const QJsonObject& o) {
                if (test::isAnswer(o))
                    answered.insert(o["serial"].toString());
            },
            [&] { return answered.size() >= count; }, 90s);
        return answered;
    }
    // SIGTERM, and the time the panel took to end.
    std::chrono::milliseconds terminate() { return panel.stopTimed(10s).value_or(10s); }
    std::vector<QStringList> query(const char* sql) { return test::sqlRows(data.database(), sql); }

    void TearDown() override {
        modsim.end();
        panel.end();
    }
};

} // namespace

TEST_F(PanelProcess, StartsRegistersModulesAndClosesCleanlyOnSigterm) {
    QDir().mkpath(data.path("Orvanel"));
    ASSERT_TRUE(startPanel());

    // First start on an empty data root: the configuration record is created and the server
    // listens on 5000 unless the port is taken, so this test moves it to a free port first.
    // The panel's own socket, not another program's that holds the port.
    ASSERT_TRUE(test::eventually([&] { return listeningPorts(panel.processId()).count(5000) == 1; },
                                 60s, 50ms))
        << "the panel did not listen on 5000";
    const bool started = test::eventually(
        [&] {
            SQLite::Database db = openDb();
            SQLite::Statement q(db, "SELECT count(*) FROM BD_Eventos WHERE Tipo_evento = "
                                    "'Software I/O:' AND Nome = 'Iniciado'");
            return q.executeStep() && q.getColumn(0).getInt() == 1;
        },
        60s, 50ms);
    EXPECT_TRUE(started) << "start event recorded once the panel listens";
    {
        SQLite::Database db = openDb();
        SQLite::Statement q(db, "SELECT Porta, IPSuperv, Abrir_painel, Ultimo_indice_registrado, "
                                "Num_Totalizacoes FROM Bd_Valores ORDER BY rowid LIMIT 1");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ("5000", q.getColumn(0).getString());
        EXPECT_EQ("", q.getColumn(1).getString());
        EXPECT_EQ(0, q.getColumn(2).getInt());
        EXPECT_EQ(2, q.getColumn(3).getInt())
            << "created with 1, kept in step with the start event";
        EXPECT_EQ(1, q.getColumn(4).getInt());
    }

    port = 5000;
    ASSERT_TRUE(startModules());
    EXPECT_EQ(6u, waitForAnsweredModules(6).size()) << "every model registered and answered";

    ASSERT_TRUE(panel.stop(60s));
    EXPECT_EQ(QProcess::NormalExit, panel.exitStatus());
    EXPECT_EQ(0, panel.exitCode());

    SQLite::Database db = openDb();
    SQLite::Statement q(db, "SELECT Ultimo_indice_registrado FROM Bd_Valores ORDER BY rowid "
                            "LIMIT 1");
    ASSERT_TRUE(q.executeStep());
    EXPECT_GE(q.getColumn(0).getInt(), 2) << "the counter was saved at shut-down";

    const QStringList exports = data.shutdownReports();
    ASSERT_EQ(1, exports.size());
    EXPECT_TRUE(
        QRegularExpression(R"(^Reg_\d\d_\d\d_\d\d_\d\d_\d\d\.txt$)").match(exports[0]).hasMatch())
        << exports[0].toStdString();
    QFile f(data.path("Orvanel/Registros/" + exports[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QStringDecoder(QStringDecoder::Latin1)(f.readAll());
    const QString hyphens(66, '-');
    EXPECT_TRUE(text.startsWith("Indice-Tipo-Status-Nome-IP-Ns/Mod-Data-Hora-Evento\r\n" + hyphens +
                                "\r\n"));
    EXPECT_TRUE(QRegularExpression(R"(\r\n1-Software I/O:-ON-Iniciado-----\d\d/\d\d/\d{4}-)"
                                   R"(\d\d:\d\d:\d\d-Pronto\.\.\.-\r\n-{66}\r\n)")
                    .match(text)
                    .hasMatch())
        << text.left(400).toStdString();
    EXPECT_TRUE(text.endsWith("Salvo pelo fechamento do programa\r\n" + hyphens));
}

TEST_F(PanelProcess, ForwardsTheTableToTheSupervisoryProgram) {
    configure("127.0.0.1");
    test::ChildProcess listener;
    ASSERT_TRUE(listener.launch(TELVARA_SUPERV_LISTEN_EXE, {"--json", "--port", "5100"}));
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModules());
    const std::set<QString> modules = waitForAnsweredModules(6);
    ASSERT_EQ(6u, modules.size());

    QJsonObject complete;
    int frames = 0;
    listener.readLinesUntil(
        [&](const QByteArray& l) {
            const QJsonObject o = QJsonDocument::fromJson(l).object();
            if (o.isEmpty())
                return;
            ++frames;
            EXPECT_TRUE(o["crc_ok"].toBool());
            if (o["row_count"].toInt() == 56)
                complete = o;
        },
        [&] { return !complete.isEmpty(); }, 90s);
    listener.end();
    ASSERT_FALSE(complete.isEmpty()) << frames << " frames, none with all 56 rows";
    std::set<QString> serials;
    for (const auto& row : complete["rows"].toArray()) {
        const QJsonArray cells = row.toArray();
        ASSERT_EQ(13, cells.size());
        serials.insert(cells[0].toString().left(5));
        EXPECT_EQ("127.0.0.1", cells[1].toString());
    }
    EXPECT_EQ(modules, serials);
}

namespace {

// A desktop of its own (an X server, xdotool for the operator's hands, a screen reader's view of
// the windows): the panel's windows get real input events, focus changes included.
class PanelOnDisplay : public PanelProcess {
protected:
    test::Desktop desktop;
    std::optional<test::Accessible> grid_;

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(desktop.startForTest()); }
    void TearDown() override {
        PanelProcess::TearDown();
        desktop.stop();
    }
    // The main grid, once the panel shows it to a screen reader.
    std::optional<test::Accessible> grid() {
        if (!grid_)
            grid_ = desktop.waitFor("table", "Pontos", 20s);
        return grid_;
    }
    // The text a grid cell shows; empty when the cell cannot be read.
    QString cellText(int row, int column) {
        const std::optional<test::Accessible> g = grid();
        const std::optional<test::Accessible> c = g ? desktop.cell(*g, row, column) : std::nullopt;
        return c ? desktop.name(*c) : QString();
    }
    // Clicks the first cell of the row once the grid shows it, and waits for the point dialog.
    bool openDialogOnRow(int row) {
        const std::optional<test::Accessible> g = grid();
        std::optional<test::Accessible> number;
        if (!g || !test::eventually(
                      [&] {
                          number = desktop.cell(*g, row, 0);
                          return number && !desktop.name(*number).isEmpty();
                      },
                      20s, test::kLook))
            return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            desktop.click(desktop.extents(*number));
            if (test::eventually([&] { return desktop.windowShown("^Configura"); }, 3s,
                                 test::kLook))
                return true;
            // A row no module fills: the next click selects the wanted row afresh.
            if (const auto empty = desktop.cell(*g, 15, 0))
                desktop.click(desktop.extents(*empty));
        }
        return false;
    }
    // Types into the window that has the keyboard focus.
    void keys(const QStringList& keys) {
        desktop.xdotool(QStringList{"key", "--delay", "60"} + keys);
    }
    void type(const QString& text) { desktop.xdotool({"type", "--delay", "60", text}); }
    bool waitForDialogClosed() {
        return test::eventually([&] { return !desktop.windowShown("^Configura"); }, 5s,
                                test::kLook);
    }
};

} // namespace

// A VOLK-Sela: rows 0 to 3 its totalized inputs, rows 4 to 7 its outputs.
TEST_F(PanelOnDisplay, OperatorSwitchesAnOutputAndSetsARateThroughThePointDialog) {
    configure("");
    ASSERT_TRUE(startPanel(&desktop));
    ASSERT_TRUE(startModules({"--module", "sela:00001", "--inputs", "toggle:1500"}));
    ASSERT_EQ(1u, waitForAnsweredModules(1).size());

    // A click on "ON/OFF" for the first output.
    ASSERT_TRUE(openDialogOnRow(4)) << "no point dialog after clicking the output row";
    EXPECT_EQ("OFF", cellText(4, 5));
    std::optional<test::Accessible> onOff;
    ASSERT_TRUE(test::eventually(
        [&] { return (onOff = desktop.find("push button", "ON/OFF")).has_value(); }, 5s,
        test::kLook));
    desktop.click(desktop.extents(*onOff));
    bool commanded = false, reportedOn = false;
    modsim.readReportsUntil(
        [&](const QJsonObject& o) {
            if (o["dir"] == "rx" && o["result"] == "applied")
                commanded = true;
            if (commanded && o["dir"] == "tx" && o["outputs"].toString().startsWith("1"))
                reportedOn = true;
        },
        [&] { return reportedOn; }, 15s);
    EXPECT_TRUE(commanded) << "the module got no command frame";
    EXPECT_TRUE(reportedOn) << "the module did not report its first output ON";
    EXPECT_EQ(
        (std::vector<QStringList>{{"Comando I/O:5", "ON", "127.0.0.1", "0000114", "Enviado"}}),
        query("SELECT Tipo_evento, Descricao, Ip_causador, Ns_causador, Acao "
              "FROM BD_Eventos WHERE Tipo_evento LIKE 'Comando%'"));
    keys({"Escape"});
    ASSERT_TRUE(waitForDialogClosed());
    // The grid, whose refresh the dialog held, shows the state the module reported.
    EXPECT_TRUE(test::eventually([&] { return cellText(4, 5) == "ON"; }, 5s, test::kLook))
        << "StLido of the output: " << cellText(4, 5).toStdString();

    // A name, a rate per hour and a unit for the first input, saved with "Gravar".
    ASSERT_TRUE(openDialogOnRow(0)) << "no point dialog after clicking the input row";
    keys({"ctrl+a"});
    type("Bomba");
    keys({"Tab"}); // the password box is disabled on an input: on to "Parametro 1"
    type("3600");
    keys({"Tab"}); // to "Unidade"
    type("L");
    keys({"Tab", "space"}); // "Gravar"
    ASSERT_TRUE(waitForDialogClosed()) << "Gravar did not close the dialog";
    EXPECT_EQ((std::vector<QStringList>{{"0000114", "1", "Bomba", "3600", "L"}}),
              query("SELECT Ns, NumeroIO, Local, INIVAR, Unid FROM Bd_Valores "
                    "ORDER BY rowid LIMIT -1 OFFSET 1"));

    // The input's next ON period ends with a total at 3600 per hour: one per second ON.
    std::vector<QStringList> totals;
    const auto end = std::chrono::steady_clock::now() + 40s;
    while (totals.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        totals = query("SELECT Nome, Total, Unid FROM RegTotalizador WHERE Nome = 'Bomba'");
    }
    ASSERT_FALSE(totals.empty()) << "no total for the input after its ON period";
    EXPECT_EQ("L", totals[0][2]);
    bool number = false;
    const double total = QString(totals[0][1]).replace(',', '.').toDouble(&number);
    EXPECT_TRUE(number) << totals[0][1].toStdString();
    EXPECT_GE(total, 1.0) << "an ON period of at least a second at one per second";
}

TEST_F(PanelProcess, PortTakenAtStartIsSaidInPortugueseAndSigtermStillEndsThePanel) {
    net::TcpServer holder({});
    holder.start(0);
    port = holder.boundPort();
    configure("");
    ASSERT_TRUE(startPanel({}, QProcess::SeparateChannels));
    const QString message = QString("Não foi possível abrir a porta %1 para os módulos: a porta já "
                                    "está em uso por outro programa.")
                                .arg(port);
    ASSERT_TRUE(panel.waitForError(message, 20s)) << panel.errors().toStdString();

    // The message box is still open, waiting for an OK that no one will press.
    const auto took = terminate();
    ASSERT_EQ(QProcess::NotRunning, panel.state());
    EXPECT_LT(took, 2s);
    EXPECT_EQ(QProcess::NormalExit, panel.exitStatus());
    EXPECT_EQ(0, panel.exitCode());
    const QStringList files = data.shutdownReports();
    ASSERT_EQ(1, files.size());
    QFile f(data.path("Orvanel/Registros/" + files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(1, f.readAll().count("Salvo pelo fechamento do programa"));
    SQLite::Database db = openDb();
    SQLite::Statement q(db, "SELECT count(*) FROM Bd_Valores");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(1, q.getColumn(0).getInt()) << "the configuration record is kept";
}

TEST_F(PanelProcess, FailedStartUpLeavesTheModulePortClosed) {
    configure({.porta = "50x0"});
    ASSERT_TRUE(startPanel({}, QProcess::SeparateChannels));
    ASSERT_TRUE(
        panel.waitForError("O valor \"50x0\" de Porta não é um número de porta válido.", 20s))
        << panel.errors().toStdString();
    // The grid timer ticks every 4 s until a frame arrives; let it tick at least twice.
    std::this_thread::sleep_for(9s);
    ASSERT_EQ(QProcess::Running, panel.state());
    const std::set<int> ports = listeningPorts(panel.processId());
    EXPECT_TRUE(ports.empty()) << "listening on " << *ports.begin();
    EXPECT_EQ(0u, ports.count(5000));

    EXPECT_LT(terminate(), 2s);
    EXPECT_EQ(QProcess::NormalExit, panel.exitStatus());
}

namespace {

class EventReportOnDisplay : public PanelOnDisplay {
protected:
    // Waits for a visible window whose caption matches and gives it the keyboard, leaving the
    // panel a moment to take the focus before the next keys.
    bool focusWindow(const QString& pattern) {
        const QString id = desktop.waitForWindow(pattern);
        if (id.isEmpty())
            return false;
        desktop.xdotool({"windowfocus", "--sync", id});
        std::this_thread::sleep_for(1s);
        return true;
    }
    // Every event record in storage order, as its line of the event report file.
    std::vector<QString> eventLines() {
        std::vector<QString> lines;
        for (const QStringList& r :
             query("SELECT Indice, Tipo_evento, Descricao, Nome, Ip_causador, Ns_causador, "
                   "Data_evento, Hora_evento, Acao FROM BD_Eventos ORDER BY rowid"))
            lines.push_back(r.join('-') + '-');
        return lines;
    }
};

} // namespace

// The operator's keys on the event report window: F2, Tab to "Salvar", Space; Tab to
// "Apagar", Space, the software password and Enter.
TEST_F(EventReportOnDisplay, SavesTheGridAndErasesTheLogBehindThePassword) {
    configure({.senhaSoftware = "Apaga-1"});
    ASSERT_TRUE(startPanel(&desktop));
    ASSERT_TRUE(startModules({"--module", "VOLK-Sela", "--inputs", "toggle:400"}));
    ASSERT_TRUE(test::eventually([&] { return eventLines().size() >= 8; }, 30s, test::kLook))
        << eventLines().size() << " events";

    // The panel may take its activation late, so F2 is given again until the window shows.
    bool shown = false;
    for (int i = 0; i < 5 && !shown; ++i) {
        ASSERT_TRUE(focusWindow("Painel de Controle"));
        keys({"F2"});
        shown =
            test::eventually([&] { return desktop.windowShown("de Eventos"); }, 3s, test::kLook);
    }
    ASSERT_TRUE(shown);
    ASSERT_TRUE(focusWindow("de Eventos"));
    keys({"Tab", "space"});
    const QDir folder(data.savedReportFolder());
    ASSERT_TRUE(test::eventually(
        [&] { return !folder.entryList({"Reg_*.txt"}, QDir::Files).isEmpty(); }, 10s, test::kLook));
    QFile f(folder.filePath(folder.entryList({"Reg_*.txt"}, QDir::Files).at(0)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QStringDecoder(QStringDecoder::Latin1)(f.readAll());
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ("Salvo pelo botão SALVAR", lines[lines.size() - 2]);
    // The grid holds the table's records in storage order; more may have come since.
    const std::vector<QString> stored = eventLines();
    const int saved = (static_cast<int>(lines.size()) - 4) / 2;
    EXPECT_GE(saved, 8);
    ASSERT_LE(saved, static_cast<int>(stored.size()));
    for (int i = 0; i < saved; ++i)
        EXPECT_EQ(stored[static_cast<std::size_t>(i)], lines[2 + 2 * i]) << i;

    // A box says where the file went; it has the keys, and Enter gives the report window back.
    std::this_thread::sleep_for(1s);
    keys({"Return"});
    ASSERT_TRUE(focusWindow("de Eventos"));

    const std::size_t before = eventLines().size();
    keys({"Tab", "space"});
    ASSERT_TRUE(focusWindow("^SENHA$"));
    type("Apaga-1");
    keys({"Return"});
    // Erased, then numbered again from 1 as new events come in.
    const auto renumbered = [&] {
        const std::vector<QString> now = eventLines();
        if (now.empty() || now.size() >= before)
            return false;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (!now[i].startsWith(QString::number(i + 1) + '-'))
                return false;
        return true;
    };
    EXPECT_TRUE(test::eventually(renumbered, 15s, test::kLook)) << eventLines().size() << " events";
}

// On a 1024-descriptor limit while 1100 connections arrive, the connections beyond the panel's
// limit are refused, and a module that toggles its inputs is still answered and its events still
// reach the database.
TEST_F(PanelProcess, ElevenHundredConnectionsOnAThousandDescriptorsLeaveDatabaseAndModuleWorking) {
    configure("");
    panel.setChildProcessModifier([] {
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    ASSERT_TRUE(startPanel());
    ASSERT_TRUE(startModules({"--module", "lira:00077", "--inputs", "toggle:300"}));
    int answers = 0;
    const auto moreAnswersWithin = [&](std::chrono::milliseconds limit) {
        const int before = answers;
        return modsim.readReportsUntil(
            [&](const QJsonObject& o) { answers += o["result"] == "idle"; },
            [&] { return answers > before + 3; }, limit);
    };
    const auto moduleEvents = [&] {
        SQLite::Database db = openDb();
        SQLite::Statement q(db, "SELECT count(*) FROM BD_Eventos WHERE Ns_causador = '0007712'");
        return q.executeStep() ? q.getColumn(0).getInt() : -1;
    };
    const auto moreEventsWithin = [&](std::chrono::milliseconds limit) {
        const int before = moduleEvents();
        return test::eventually([&] { return moduleEvents() > before; }, limit, 200ms);
    };
    ASSERT_TRUE(moreAnswersWithin(20s)) << "the module was never answered";
    ASSERT_TRUE(moreEventsWithin(10s)) << "its input changes were never written";

    // More connections than the panel has descriptors, from many loopback addresses.
    std::vector<std::unique_ptr<net::TcpStream>> flood;
    for (int k = 0; k < 1100; ++k) {
        net::StreamOptions o;
        o.sourceAddress = "127.0.1." + std::to_string(1 + k % 250);
        try {
            flood.push_back(net::TcpStream::connect("127.0.0.1", port, 1000, o));
        } catch (const net::NetError&) {
            // the listen queue was full for a moment
        }
    }
    ASSERT_GT(flood.size(), 1024u);

    EXPECT_TRUE(moreAnswersWithin(10s)) << "the module went unanswered";
    EXPECT_TRUE(moreEventsWithin(10s)) << "the database stopped taking events";
    // Those beyond the limit were closed by the panel.
    int ended = 0;
    std::array<std::uint8_t, 64> buffer{};
    for (auto& c : flood) {
        try {
            c->read(buffer, 0);
        } catch (const net::NetError&) {
            ++ended;
        }
    }
    EXPECT_GT(ended, 1100 - 1024);
    flood.clear();

    terminate();
    EXPECT_EQ(QProcess::NormalExit, panel.exitStatus());
    EXPECT_EQ(0, panel.exitCode());
}
