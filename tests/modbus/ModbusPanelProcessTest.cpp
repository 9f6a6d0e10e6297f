// The real telvara-panel with simulated modules, read and written by clients written elsewhere:
// Debian's mbpoll and python3-pymodbus. Settings and units through telvara-config.

#include "core/Database.h"
#include "modbus/ModbusSettings.h"
#include "operator/RemoteConsent.h"

#include "support/DataFolder.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/QtPrinters.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace telvara;
using namespace telvara::test;
using namespace std::chrono_literals;

namespace {

// The serial numbers the table gives the simulator's modules: its five digits, then the model
// code's last two.
const QString kVica = QStringLiteral("0074140");
const QString kSela = QStringLiteral("0064014");

// Debian's interpreter, which python3-pymodbus installs for (another python3 may come first on
// the path).
QString python() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStringLiteral("python3");
}

// Result of one external program run: exitCode stays -1 when the program timed out, crashed or
// could not start, and out holds its standard output followed by its standard error.
struct ProgramRun {
    int exitCode = -1;
    QString out;
};

// Waits up to 20 s; past that the program is killed, given 5 s more to go, and the default
// ProgramRun is returned, so callers see -1 and no output.
ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    // A crash also yields -1, so only a normal exit can produce the 0 that the checks want.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
}

// Each test gets its own data folder and two free ports: port is the panel's module link that the
// simulators dial, and modbusPort is where the panel's Modbus server listens for mbpoll and
// pymodbus.
class ModbusPanelProcess : public ::testing::Test {
protected:
    DataFolder data;
    std::uint16_t port = freePort();
    std::uint16_t modbusPort = freePort();
    PanelProgram panel;
    SimulatorProgram vica, sela;

    void SetUp() override {
        // Both clients are needed by every test, so a missing one skips the test rather than
        // failing it; pymodbus is probed by importing its client module.
        if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty() ||
            runProgram(python(), {"-c", "import pymodbus.client"}).exitCode != 0)
            GTEST_SKIP() << "mbpoll or python3-pymodbus is not installed";
        // The point row and the Modbus settings are written before any test launches the panel, so
        // the panel starts with them.
        data.configure({.porta = QString::number(port)});
        // Channel 1 of the Vica scaled 0..1000 -> 0..100, as its point dialog would store it.
        data.storePoint({.ns = kVica,
                         .io = "6",
                         .tipo = "ENTRADA ANC",
                         .iniVar = "0",
                         .fimVar = "1000",
                         .iniEsc = "0",
                         .fimEsc = "100",
                         .spMin = "0",
                         .spMax = "0"});
        // Modbus is switched on, bound to loopback on modbusPort, with writes allowed; an ASSERT
        // in SetUp keeps the test body from running when telvara-config fails.
        ASSERT_EQ(0, config({"modbus", "--ativo", "on", "--porta", QString::number(modbusPort),
                             "--endereco", "127.0.0.1", "--escrita", "on"})
                         .exitCode);
        // Only the Sela's I/O 5 gets remote consent, so the test can accept a write to coil
        // reference 5 and then see a write to pymodbus address 5 (its I/O 6) refused.
        ASSERT_EQ(0, config({"ponto", kSela + ":5", "remoto", "on"}).exitCode);
    }
    // Simulators end before the panel.
    void TearDown() override {
        vica.end();
        sela.end();
        panel.end();
    }
    ProgramRun config(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // TELVARA_ROOT points telvara-config at this test's data folder instead of the system one.
        env.insert(QStringLiteral("TELVARA_ROOT"), data.root());
        return runProgram(QStringLiteral(TELVARA_CONFIG_EXE), args, env);
    }
    // Modules one after the other, each registered before the next starts: the order of units.
    void startModules(const std::vector<std::pair<SimulatorProgram*, const char*>>& modules) {
        for (const auto& [sim, spec] : modules) {
            QStringList args{"--module", spec};
            // The Vica is given four raw analog values and inputs "10"; the Sela gets inputs
            // "1011", which the first test reads back as discrete inputs 1-4.
            if (sim == &vica)
                args << "--analog"
                     << "333,1000,0,500"
                     << "--inputs"
                     << "static:10";
            else
                args << "--inputs"
                     << "static:1011";
            ASSERT_TRUE(sim->launch(TELVARA_MODSIM_EXE, port, args, 100));
            const QString serial = sim == &vica ? kVica : kSela;
            // Waiting until telvara-config shows a unit for this serial before launching the next
            // simulator is what fixes which module takes the lower unit.
            ASSERT_TRUE(eventually([&] { return unitOf(serial) > 0; }, 30s)) << spec;
        }
    }
    // The unit telvara-config shows for a module; 0 for none.
    int unitOf(const QString& serial) {
        const ProgramRun r = config({"show"});
        // The first "serial=N" in the show output wins; a failed run has no output and so gives 0.
        const QRegularExpression re(serial + QStringLiteral("=(\\d+)"));
        const auto m = re.match(r.out);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    // mbpoll once; the values by reference, or nullopt when it failed.
    std::optional<std::map<int, QString>> mbpoll(int unit, const QStringList& what) {
        // One poll (-1) with a 3 s timeout (-o 3) against the given unit; `what` picks the table,
        // first reference and count, and the host comes last.
        const ProgramRun r = runProgram(QStringLiteral("mbpoll"),
                                        QStringList{"-m", "tcp", "-p", QString::number(modbusPort),
                                                    "-a", QString::number(unit), "-1", "-o", "3"} +
                                            what + QStringList{"127.0.0.1"});
        if (r.exitCode != 0)
            return std::nullopt;
        std::map<int, QString> values;
        // Parses lines such as "[5]: 1" into 5 -> "1"; MultilineOption lets ^ match at each line,
        // and the static regex is compiled once for all calls.
        static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(\\S+)"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(r.out); it.hasNext();) {
            const auto m = it.next();
            values[m.captured(1).toInt()] = m.captured(2);
        }
        return values;
    }
    // A pymodbus call: its printed result ("ok ..." or "exc N").
    QString pymodbus(const QString& call) {
        // %1 is the Modbus port and %2 the Python call; unit(u) builds the keyword arguments that
        // pick the unit, and a refused connection prints "noconnect" rather than raising.
        const QString script = QStringLiteral(R"(
import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient('127.0.0.1', port=%1, timeout=5)
if not c.connect():
    print('noconnect'); sys.exit(0)
def unit(u):
    return {'slave': u}
r = %2
if r.isError():
    print('exc', getattr(r, 'exception_code', '?'))
elif hasattr(r, 'registers'):
    print('ok', *r.registers)
elif hasattr(r, 'bits'):
    print('ok', *[int(b) for b in r.bits])
else:
    print('ok')
c.close()
)")
                                   .arg(modbusPort)
                                   .arg(call);
        // Standard error is appended and then trimmed, so a Python traceback never equals an
        // expected "ok ..." or "exc N".
        return runProgram(python(), {"-c", script}).out.trimmed();
    }
};

TEST_F(ModbusPanelProcess, ClientsReadEveryKindOfPointWriteACoilAndSeeSilentModules) {
    ASSERT_TRUE(panel.launch(TELVARA_PANEL_EXE, data));
    // Vica first, then Sela, which the checks below expect as units 1 and 2.
    startModules({{&vica, "vica:00741"}, {&sela, "sela:00640"}});
    const int vicaUnit = unitOf(kVica), selaUnit = unitOf(kSela);
    EXPECT_EQ(1, vicaUnit);
    EXPECT_EQ(2, selaUnit);

    // The Sela's inputs "1011" as discrete inputs 1-4, with mbpoll's references from 1.
    std::optional<std::map<int, QString>> v;
    // The panel may not yet have the Sela's first report, so polling repeats until input 1 reads
    // 1.
    ASSERT_TRUE(eventually(
        [&] {
            v = mbpoll(selaUnit, {"-t", "1", "-r", "1", "-c", "4"});
            return v && v->size() == 4 && v->at(1) == "1";
        },
        15s));
    EXPECT_EQ((std::map<int, QString>{{1, "1"}, {2, "0"}, {3, "1"}, {4, "1"}}), *v);
    // Its outputs as coils 5-8, all OFF.
    v = mbpoll(selaUnit, {"-t", "0", "-r", "5", "-c", "4"});
    ASSERT_TRUE(v);
    EXPECT_EQ((std::map<int, QString>{{5, "0"}, {6, "0"}, {7, "0"}, {8, "0"}}), *v);
    // The Vica's inputs, its first channel as a float (big-endian words) and the raw values.
    ASSERT_TRUE(eventually(
        [&] {
            v = mbpoll(vicaUnit, {"-t", "1", "-r", "1", "-c", "2"});
            return v && v->size() == 2 && v->at(1) == "1";
        },
        15s));
    EXPECT_EQ(QStringLiteral("0"), v->at(2));
    ASSERT_TRUE(eventually(
        [&] {
            // Raw 333 on the 0..1000 -> 0..100 scale gives 33.3; startsWith allows for the extra
            // digits mbpoll prints, and -B reads the high word first.
            v = mbpoll(vicaUnit, {"-t", "3:float", "-B", "-r", "1", "-c", "1"});
            return v && v->size() == 1 && v->at(1).startsWith("33.3");
        },
        15s))
        << (v ? v->begin()->second.toStdString() : "mbpoll failed");
    // The raw values start at reference 101 (address 100), in the order given to --analog.
    v = mbpoll(vicaUnit, {"-t", "3", "-r", "101", "-c", "4"});
    ASSERT_TRUE(v);
    EXPECT_EQ((std::map<int, QString>{{101, "333"}, {102, "1000"}, {103, "0"}, {104, "500"}}), *v);
    // Python reads the same, with pymodbus's addresses from 0.
    EXPECT_EQ(QStringLiteral("ok 333 1000 0 500"),
              pymodbus(QStringLiteral("c.read_input_registers(100, 4, **unit(%1))").arg(vicaUnit)));
    // The status block at unit 255: unit, connected, age, availability.
    const QString status = pymodbus(QStringLiteral("c.read_input_registers(0, 8, **unit(255))"));
    EXPECT_TRUE(status.startsWith(QStringLiteral("ok 1 1 "))) << status.toStdString();

    // A coil written through mbpoll switches the simulator's output, with its event and audit row.
    ASSERT_EQ(0,
              runProgram(QStringLiteral("mbpoll"), {"-m", "tcp", "-p", QString::number(modbusPort),
                                                    "-a", QString::number(selaUnit), "-t", "0",
                                                    "-r", "5", "-o", "3", "127.0.0.1", "1"})
                  .exitCode);
    EXPECT_TRUE(sela.waitForReport(
        [](const QJsonObject& o) {
            // The Sela's first output is I/O 5, so the written coil shows as the first character
            // of the outputs the simulator transmits.
            return o["dir"] == QLatin1String("tx") && o["outputs"].toString().startsWith('1');
        },
        15s));
    ASSERT_TRUE(eventually(
        [&] {
            v = mbpoll(selaUnit, {"-t", "0", "-r", "5", "-c", "1"});
            return v && v->size() == 1 && v->at(5) == "1";
        },
        15s));
    EXPECT_TRUE(eventually(
        [&] {
            return !sqlRows(data.database(),
                            QStringLiteral("SELECT 1 FROM BD_Eventos WHERE Tipo_evento = "
                                           "'Comando I/O:5' AND Descricao = 'ON'"))
                        .empty();
        },
        15s));
    EXPECT_TRUE(eventually(
        [&] {
            return !sqlRows(data.database(),
                            QStringLiteral("SELECT 1 FROM Auditoria WHERE Origem = 'modbus' AND "
                                           "Resultado = 'aceito'"))
                        .empty();
        },
        15s));

    // Refused: an output without the point's consent (04), an input (02), writes off (01).
    EXPECT_EQ(QStringLiteral("exc 4"),
              pymodbus(QStringLiteral("c.write_coil(5, True, **unit(%1))").arg(selaUnit)));
    // Address 0 is the Sela's first input, so this write targets an input and gets exception 2.
    EXPECT_EQ(QStringLiteral("exc 2"),
              pymodbus(QStringLiteral("c.write_coil(0, True, **unit(%1))").arg(selaUnit)));
    // With writes turned off, a write to address 4 (reference 5, the consented I/O 5) can only
    // fail for that reason; the loop retries because the running panel reloads its settings.
    ASSERT_EQ(0, config({"modbus", "--escrita", "off"}).exitCode);
    EXPECT_TRUE(eventually(
        [&] {
            return pymodbus(QStringLiteral("c.write_coil(4, False, **unit(%1))").arg(selaUnit)) ==
                   QLatin1String("exc 1");
        },
        10s))
        << "the running panel takes new settings within 2 s";

    // A module that falls silent answers 0B, and the status block says so.
    sela.end();
    // Once the simulator ends, the panel needs time to count the Sela as silent, hence the 60 s;
    // exception 11 is 0x0B.
    EXPECT_TRUE(eventually(
        [&] {
            return pymodbus(
                       QStringLiteral("c.read_discrete_inputs(0, 4, **unit(%1))").arg(selaUnit)) ==
                   QLatin1String("exc 11");
        },
        60s));
    // At unit 0, registers 4-5 are the second block's unit and connected flag: unit 2, now 0.
    const QString after = pymodbus(QStringLiteral("c.read_input_registers(4, 2, **unit(0))"));
    EXPECT_EQ(QStringLiteral("ok 2 0"), after);
}

TEST_F(ModbusPanelProcess, UnitsStayWithTheirModulesAcrossARestartInAnotherOrder) {
    ASSERT_TRUE(panel.launch(TELVARA_PANEL_EXE, data));
    startModules({{&vica, "vica:00741"}, {&sela, "sela:00640"}});
    EXPECT_EQ(1, unitOf(kVica));
    EXPECT_EQ(2, unitOf(kSela));
    vica.end();
    sela.end();
    // The panel is stopped so that its restart must load the units from the data folder.
    ASSERT_TRUE(panel.stop(20s));

    ASSERT_TRUE(panel.launch(TELVARA_PANEL_EXE, data));
    // Sela registers first this time, yet the units stay 1 for the Vica and 2 for the Sela.
    startModules({{&sela, "sela:00640"}, {&vica, "vica:00741"}});
    EXPECT_EQ(1, unitOf(kVica));
    EXPECT_EQ(2, unitOf(kSela));
    std::optional<std::map<int, QString>> v;
    EXPECT_TRUE(eventually(
        [&] {
            v = mbpoll(2, {"-t", "1", "-r", "1", "-c", "4"});
            // The "1011" pattern (1 then 0) tells the Sela apart from the Vica's "10" only
            // together with the count of 4, which the Vica's two inputs could not answer.
            return v && v->size() == 4 && v->at(1) == "1" && v->at(2) == "0";
        },
        20s))
        << "unit 2 is still the Sela";

    // telvara-config moves a unit; the running panel answers on the new one.
    ASSERT_EQ(0, config({"modbus", "unidade", kSela, "9"}).exitCode);
    // Unit 9 now belongs to the Sela, so moving the Vica there fails with exit code 2.
    EXPECT_EQ(2, config({"modbus", "unidade", kVica, "9"}).exitCode) << "taken";
    EXPECT_TRUE(eventually(
        [&] {
            v = mbpoll(9, {"-t", "1", "-r", "1", "-c", "4"});
            return v && v->size() == 4;
        },
        20s));
}

} // namespace
