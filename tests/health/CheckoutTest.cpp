/*
 * Tests the commissioning checkout against the simulated VOLK-Sela of test::SelaLoop. Each case
 * first lets the module register with a few frame() calls and may preset outputs found ON or
 * stuck. It then builds a CommissioningCheckout on the whole module or on one row, calls start(),
 * and drives step() or interrupt() through run until the checkout stops. Results are checked on
 * the checkout's points, the simulator's output bits, the report and CSV built from it, the events
 * stored in BD_Eventos, and the audit callback and trail. Outputs 1 to 4 sit at table rows 4 to 7.
 */
#include "audit/AuditTrail.h"
#include "health/CheckoutReport.h"
#include "health/CommissioningCheckout.h"
#include "health/OutputsAfterStop.h"
#include "health/SelaLoop.h"
#include "records/EventLog.h"
#include "support/QtPrinters.h"
#include "support/SqlProbe.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace telvara {
namespace {

using namespace std::chrono_literals;

class Checkout : public test::SelaLoop {
protected:
    // Hands SelaLoop::run the running predicate, the step action and the interrupt action. An
    // interruptAt of -1 means the interrupt action is never used.
    void run(CommissioningCheckout& c, int maxSteps, int interruptAt = -1) {
        SelaLoop::run([&] { return c.running(); }, [&] { c.step(); }, [&] { c.interrupt(); },
                      maxSteps, interruptAt);
    }
    // Output i (0 to 3) found ON: switched so by an operator before the checkout.
    void foundOn(int i) {
        // The simulator's output and the table's command cell are both set so the module and the
        // table agree on the found state; output i lives on row 4 + i.
        sim.setOutput(i, true);
        auto lock = table.lock();
        table.setCell(col::StCom, 4 + i, "ON");
    }
    // The checkout's own events as stored, oldest first.
    std::vector<PendingEvent> checkoutEvents() {
        // Only rows whose Tipo_evento begins "Verifica" are read, in rowid order, so the oldest
        // event comes first.
        std::vector<PendingEvent> out;
        for (const QStringList& r : test::sqlRows(
                 dir.filePath("Bd"),
                 QStringLiteral("SELECT Tipo_evento, Descricao, Nome, Ns_causador, Ip_causador "
                                "FROM BD_Eventos WHERE Tipo_evento LIKE 'Verifica%' ORDER BY "
                                "rowid"))) {
            PendingEvent e;
            e.Tipo_evento = r[0].section(QStringLiteral(" I/O:"), 0, 0);
            e.Num_IO = r[0].section(QStringLiteral(" I/O:"), 1);
            e.Descricao_evento = r[1];
            e.Nome_IO = r[2];
            e.Ns_log = r[3];
            e.Ip_log = r[4];
            out.push_back(e);
        }
        return out;
    }
    // The report's cell of an output, by its column's heading.
    static QString cell(const CheckoutReport& r, std::size_t row, const QString& column) {
        // If the heading is missing, indexOf gives -1: the expectation records the failure, and an
        // empty string is returned instead of indexing out of range.
        const auto c = r.outputColumns.indexOf(column);
        EXPECT_GE(c, 0) << column.toStdString();
        return c < 0 ? QString() : r.outputRows.at(row).at(c);
    }
};

struct CheckoutCase {
    const char* name;
    // stuck is an output index from 0, and -1 leaves all outputs answering.
    int stuck;       // output that never reports, -1: none
    int interruptAt; // step, -1: never
    std::vector<CheckoutResult> results;
    std::vector<RestoreCheck> restores;
};

class CheckoutRun : public Checkout, public ::testing::WithParamInterface<CheckoutCase> {};

TEST_P(CheckoutRun, SwitchesEachOutputAndLeavesThemAsFound) {
    const CheckoutCase& c = GetParam();
    if (c.stuck >= 0)
        sim.setStuck(c.stuck);
    // Output 2 is ON before the checkout. Three frames let the module report it, so the checkout
    // finds it ON and must leave it ON.
    sim.setOutput(1, true); // found ON: ON again at the end
    frame();
    frame();
    frame();
    ASSERT_TRUE(sim.output(1));
    CommissioningCheckout checkout(table, gate, health, clock, sela());
    ASSERT_EQ(checkout.points().size(), 4u);
    EXPECT_EQ(checkout.module().model, "VOLK-Sela");
    checkout.start();
    // The field contact closes while the checkout runs, so the checkout must record input 1 going
    // OFF to ON.
    sim.setInput(0, true); // the technician closes a field contact
    run(checkout, 1000, c.interruptAt);
    EXPECT_FALSE(checkout.running());
    ASSERT_EQ(checkout.points().size(), c.results.size());
    for (std::size_t i = 0; i < c.results.size(); ++i)
        EXPECT_EQ(checkoutResultText(checkout.points()[i].result), checkoutResultText(c.results[i]))
            << "output " << i + 1;
    // "0100" is output 2 ON and the rest OFF, which is the state found before the checkout.
    EXPECT_EQ(sim.outputBits(), c.stuck == 1 ? "0000" : "0100") << "outputs as they were found";
    ASSERT_FALSE(checkout.inputChanges().empty());
    EXPECT_EQ(checkout.inputChanges().front().from, "OFF");
    EXPECT_EQ(checkout.inputChanges().front().to, "ON");
    EXPECT_EQ(checkout.interrupted(), c.interruptAt >= 0);
    for (std::size_t i = 0; i < c.restores.size(); ++i)
        EXPECT_EQ(restoreCheckText(checkout.points()[i].restore), restoreCheckText(c.restores[i]))
            << "output " << i + 1;
    // Interrupted at step 2, output 1 had been switched ON by the checkout beside output 2 found
    // ON, giving "1100". test::movedAfterStop then compares the found bits with the bits before
    // and after the stop, and an empty string is the pass.
    if (c.interruptAt >= 0) {
        EXPECT_EQ(bitsAtInterrupt, "1100") << "output 1 was ON when stopped";
        EXPECT_EQ(test::movedAfterStop("0100", bitsAtInterrupt, bitsAfterInterrupt), QString());
    }
}

using R = CheckoutResult;
constexpr auto kBack = RestoreCheck::Confirmed;
constexpr auto kUntouched = RestoreCheck::Untouched;
// In the interrupted case no output finishes its test, so all four are NotTested. Only output 1
// was commanded, so only its restore is confirmed.
INSTANTIATE_TEST_SUITE_P(
    Health, CheckoutRun,
    ::testing::Values(
        CheckoutCase{"all_ok", -1, -1, {R::Ok, R::Ok, R::Ok, R::Ok}, {kBack, kBack, kBack, kBack}},
        CheckoutCase{"one_never_reports",
                     2,
                     -1,
                     {R::Ok, R::Ok, R::NoReturn, R::Ok},
                     {kBack, kBack, kBack, kBack}},
        // Stopped while output 1 is ON: the others were never commanded, and are
        // not commanded back either.
        CheckoutCase{"interrupted",
                     -1,
                     2,
                     {R::NotTested, R::NotTested, R::NotTested, R::NotTested},
                     {kBack, kUntouched, kUntouched, kUntouched}}),
    [](const auto& info) { return std::string(info.param.name); });

// One output, as it was found and as the module answers it: what the module did and what the
// report says of it. A time stands only beside a return the module reported.
struct PointCase {
    const char* name;
    int output;
    bool foundOn;
    bool stuck;
    const char* pulse; // the stored pulse of a "SAIDA DIGP", nullptr for a plain output
    // One '0' or '1' per state the output took, in order: "010" went ON and back OFF, while "0"
    // never moved.
    const char* moves; // the module's output, each state it took in turn
    const char* ligar;
    // True when the report's return time for that direction is a number and not "-".
    bool ligarTimed;
    const char* desligar;
    bool desligarTimed;
    const char* result;
};

// Lets gtest print a failing case by its name.
void PrintTo(const PointCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckoutPointRule : public Checkout, public ::testing::WithParamInterface<PointCase> {};

TEST_P(CheckoutPointRule, EachDirectionFromTheStateFoundAndTheRestoreChecked) {
    const PointCase& c = GetParam();
    const int row = 4 + c.output;
    frame(); // the module registers
    if (c.foundOn)
        foundOn(c.output);
    // Turning the row into a "SAIDA DIGP" with a stored pulse value; the pulse cases later expect
    // the OFF return to take at least 1000 ms.
    if (c.pulse) {
        auto lock = table.lock();
        table.setCell(col::Tipo, row, "SAIDA DIGP");
        table.setCell(col::Valor, row, c.pulse);
    }
    frame();
    frame();
    frame();
    // The output is made stuck only after its found state has been reached. bitsSeen is cleared
    // before one more frame.
    if (c.stuck)
        sim.setStuck(c.output);
    bitsSeen.clear();
    frame();
    // Restricting the checkout to {row} makes exactly one point.
    CommissioningCheckout checkout(table, gate, health, clock, sela(), {row});
    ASSERT_EQ(checkout.points().size(), 1u);
    checkout.start();
    run(checkout, 1000);
    ASSERT_TRUE(checkout.done());

    EXPECT_EQ(moves(c.output), c.moves) << "what the module's output did";
    const CheckoutPoint& p = checkout.points()[0];
    EXPECT_EQ(p.foundRead, c.foundOn ? "ON" : "OFF");
    // The first command always goes away from the state found: a point found ON is commanded OFF
    // first and never ON.
    EXPECT_EQ(p.away.target, c.foundOn ? "OFF" : "ON") << "first away from the state found";
    EXPECT_EQ(p.leftRead, p.foundRead);
    // A stuck output still passes its restore check, because it never left the state it was found
    // in.
    EXPECT_EQ(p.restore, RestoreCheck::Confirmed);

    const CheckoutReport r = checkoutReport(checkout, "tecnico", LocaleFormats::brazilian());
    ASSERT_EQ(r.outputRows.size(), 1u);
    EXPECT_EQ(cell(r, 0, "Encontrado"), c.foundOn ? "ON" : "OFF");
    EXPECT_EQ(cell(r, 0, "Ligar"), c.ligar);
    EXPECT_EQ(cell(r, 0, "Retorno ligar (ms)") != "-", c.ligarTimed)
        << cell(r, 0, "Retorno ligar (ms)").toStdString();
    EXPECT_EQ(cell(r, 0, "Desligar"), c.desligar);
    EXPECT_EQ(cell(r, 0, "Retorno desligar (ms)") != "-", c.desligarTimed)
        << cell(r, 0, "Retorno desligar (ms)").toStdString();
    EXPECT_EQ(cell(r, 0, "Deixado"), c.foundOn ? "ON" : "OFF");
    EXPECT_EQ(cell(r, 0, "Restauração"), "conferida");
    EXPECT_EQ(cell(r, 0, "Resultado"), c.result);
    if (c.pulse && c.desligarTimed) {
        EXPECT_GE(cell(r, 0, "Retorno desligar (ms)").toInt(), 1000) << "the pulse's length";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Health, CheckoutPointRule,
    ::testing::Values(
        PointCase{"found_off", 0, false, false, nullptr, "010", "OK", true, "OK", true, "OK"},
        // Never commanded ON first: it already was.
        PointCase{"found_on", 1, true, false, nullptr, "101", "OK", true, "OK", true, "OK"},
        // It never moved, so it never came back either.
        PointCase{"stuck_found_off", 2, false, true, nullptr, "0", "sem retorno", false,
                  "não testado", false, "sem retorno"},
        PointCase{"stuck_found_on", 2, true, true, nullptr, "1", "não testado", false,
                  "sem retorno", false, "sem retorno"},
        PointCase{"pulse", 0, false, false, "PC10", "010", "OK", true, "OK", true, "OK"},
        PointCase{"stuck_pulse", 3, false, true, "PC10", "0", "sem retorno", false, "não testado",
                  false, "sem retorno"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output the module switches ON but does not take back: the report must not say it was left
// as found.
TEST_F(Checkout, EveryPointIsComparedWithItsStateFoundAfterTheEnd) {
    // Two frames let the module register before the checkout is built on all four outputs.
    frame();
    frame();
    CommissioningCheckout checkout(table, gate, health, clock, sela());
    checkout.start();
    // Output 1 is ON at step 5; the module stops taking commands for it then.
    SelaLoop::run([&] { return checkout.running(); }, [&] { checkout.step(); },
                  [&] {
                      // At step 5 this action replaces interrupt(): it makes output 1 stuck and
                      // keeps stepping, so the checkout runs to its end without being interrupted.
                      sim.setStuck(0);
                      checkout.step();
                  },
                  1000, 5);
    // "1000": output 1 was ON when it became stuck, so it can never be taken back OFF.
    ASSERT_EQ(bitsAtInterrupt, "1000");
    ASSERT_TRUE(checkout.done());
    EXPECT_FALSE(checkout.interrupted());
    const auto& p = checkout.points();
    // The ON direction worked but OFF never returned, so the result is NoReturn, the output is
    // left ON, and the restore check fails. The other three outputs are still restored, giving
    // counts of 3 and 1.
    EXPECT_EQ(p[0].result, CheckoutResult::NoReturn);
    EXPECT_EQ(p[0].restore, RestoreCheck::Failed);
    EXPECT_EQ(p[0].leftRead, "ON");
    for (std::size_t i = 1; i < p.size(); ++i)
        EXPECT_EQ(p[i].restore, RestoreCheck::Confirmed) << i;
    const auto n = checkout.counts();
    EXPECT_EQ(n.restored, 3);
    EXPECT_EQ(n.restoreFailed, 1);
    const CheckoutReport r = checkoutReport(checkout, "tecnico", LocaleFormats::brazilian());
    EXPECT_EQ(cell(r, 0, "Ligar"), "OK");
    EXPECT_EQ(cell(r, 0, "Desligar"), "sem retorno");
    EXPECT_EQ(cell(r, 0, "Retorno desligar (ms)"), "-");
    EXPECT_EQ(cell(r, 0, "Deixado"), "ON");
    EXPECT_EQ(cell(r, 0, "Restauração"), "FALHOU");
    // The summary names the failed restore, here "FALHOU em 1".
    EXPECT_TRUE(r.summary.join('\n').contains("FALHOU em 1")) << r.summary.join('\n').toStdString();
}

struct TellCase {
    const char* name;
    int interruptAt;
    const char* descricao; // of the event at the end
    const char* action;    // told to the audit at the end
};

class CheckoutTells : public Checkout, public ::testing::WithParamInterface<TellCase> {};

// Start, stop and end are stored events and audit entries; neither is told while the table is
// locked, where a database write would hold up every module's frame.
TEST_P(CheckoutTells, StartAndEndAsEventsAndToTheAudit) {
    const TellCase& c = GetParam();
    frame();
    frame();
    // locked records whether this thread held the table's mutex at the moment the callback ran.
    struct Told {
        QString action, detail;
        bool locked;
    };
    std::vector<Told> told;
    CommissioningCheckout checkout(table, gate, health, clock, sela());
    checkout.setAudit([&](const QString& action, const QString& detail) {
        told.push_back({action, detail, table.mutex.heldByThisThread()});
    });
    checkout.start();
    run(checkout, 1000, c.interruptAt);
    ASSERT_TRUE(checkout.done());

    // Exactly two checkout events are stored, a start and an end, and none per output.
    const auto events = checkoutEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Descricao_evento, "Iniciada");
    EXPECT_EQ(events[1].Descricao_evento, c.descricao);
    for (const PendingEvent& e : events) {
        // The module is named as serial, model and address joined by " - ", and the serial and
        // address also fill their own columns.
        EXPECT_EQ(e.Nome_IO, "0004214 - VOLK-Sela - 10.0.0.7");
        EXPECT_EQ(e.Ns_log, "0004214");
        EXPECT_EQ(e.Ip_log, "10.0.0.7");
        EXPECT_EQ(e.Num_IO, "");
    }
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].action, "verificação iniciada");
    EXPECT_EQ(told[1].action, c.action);
    EXPECT_TRUE(told[0].detail.startsWith("0004214 - VOLK-Sela - 10.0.0.7"))
        << told[0].detail.toStdString();
    // The end detail is expected to contain "sem retorno" both when finished and when interrupted.
    EXPECT_TRUE(told[1].detail.contains("sem retorno")) << told[1].detail.toStdString();
    for (const Told& t : told)
        EXPECT_FALSE(t.locked) << t.action.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Health, CheckoutTells,
    ::testing::Values(TellCase{"finished", -1, "Concluída", "verificação concluída"},
                      TellCase{"interrupted", 2, "Interrompida", "verificação interrompida"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Checkout, ReportHoldsModuleLoginAndEveryPoint) {
    frame();
    frame();
    CommissioningCheckout checkout(table, gate, health, clock, sela());
    checkout.start();
    // Input 2 switched ON during the checkout is the one input change the report must show.
    sim.setInput(1, true);
    run(checkout, 1000);
    const auto f = LocaleFormats::brazilian();
    const QString csv = dir.filePath("verificacao.csv");
    ASSERT_EQ(saveCheckoutCsv(csv, checkout, "tecnico", f), QString());
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The CSV begins with the UTF-8 byte-order mark; lines are split on CRLF after it.
    ASSERT_EQ(bytes.left(3), QByteArray("\xEF\xBB\xBF")) << "the byte-order mark";
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n");
    // One header, four output rows and one input row make six lines.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "Módulo;Modelo;Endereço;Usuário;Data e hora;Término;Situação;Ponto;Nome;"
                        "Tipo;Hora;Encontrado;Ligar;Retorno ligar (ms);Desligar;Retorno desligar "
                        "(ms);Deixado;Restauração;Resultado");
    EXPECT_TRUE(lines[1].startsWith("0004214;VOLK-Sela;10.0.0.7;tecnico;02/03/2026 08:00:"))
        << lines[1].toStdString();
    // Output rows carry the end state "Concluída", the point number 5, an empty name and the type
    // SAIDA DIG.
    EXPECT_TRUE(lines[1].contains(";Concluída;5;;SAIDA DIG;")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(";OFF;conferida;OK")) << lines[1].toStdString();
    EXPECT_TRUE(lines[5].contains(";2;;ENTRADA DIG;")) << lines[5].toStdString();
    // An input row leaves the output columns as "-", reads OFF when found and ON when left, and
    // its result is "mudou".
    EXPECT_TRUE(lines[5].endsWith(";OFF;-;-;-;-;ON;-;mudou")) << lines[5].toStdString();

    const CheckoutReport r = checkoutReport(checkout, "tecnico", f);
    EXPECT_TRUE(r.banner.isEmpty());
    EXPECT_EQ(r.summary[0], "Saídas: 4. OK: 4; sem retorno: 0; não testadas: 0.");
    EXPECT_EQ(r.summary[1],
              "Restauração ao estado encontrado conferida em 4 de 4 saídas acionadas.");
    EXPECT_EQ(r.summary[2], "Entradas que mudaram: 1 (1 mudança).");
    ASSERT_EQ(r.inputRows.size(), 1u);
    // mid(1) drops the first column and compares point, name, found and left.
    EXPECT_EQ(r.inputRows[0].mid(1), (QStringList{"2", "", "OFF", "ON"}));
    EXPECT_EQ(r.signers, (QStringList{"Executante", "Testemunha"}));
    EXPECT_EQ(r.signatureLines, (QStringList{"Nome", "Assinatura", "Data"}));
}

// The checkout commands through the operator's command path: each command it makes is a row of
// the audit trail with source "verificação" and who runs it, as many as the command events.
TEST_F(Checkout, EachCommandIsAnAuditRowOfTheCheckout) {
    // The audit trail shares the "Bd" database with the event log, and the gate writes to it for
    // every command that passes.
    AuditTrail audit;
    audit.open(dir.filePath("Bd"));
    gate.setAudit(&audit);
    frame();
    frame();
    CommissioningCheckout checkout(table, gate, health, clock, sela());
    checkout.setWho(QStringLiteral("tecnico"));
    checkout.start();
    run(checkout, 1000);
    ASSERT_FALSE(checkout.running());
    // Flushing writes the queued audit rows before they are queried.
    audit.flush();
    const auto rows = AuditTrail::query(dir.filePath("Bd"), {});
    const auto commands =
        test::sqlValue(dir.filePath("Bd"), QStringLiteral("SELECT COUNT(*) FROM BD_Eventos "
                                                          "WHERE Tipo_evento LIKE 'Comando%'"));
    ASSERT_FALSE(rows.empty());
    // One audit row per stored command event, so no command of the checkout goes around the gate.
    EXPECT_EQ(commands.toUInt(), rows.size());
    for (const AuditRow& r : rows) {
        EXPECT_EQ(origem::Verificacao, r.entry.origem);
        EXPECT_EQ(QStringLiteral("tecnico"), r.entry.quem);
        EXPECT_EQ(resultado::Aceito, r.entry.resultado);
        EXPECT_TRUE(r.entry.ponto.startsWith(checkout.module().serial + QStringLiteral(" I/O ")))
            << r.entry.ponto.toStdString();
    }
}

} // namespace
} // namespace telvara
