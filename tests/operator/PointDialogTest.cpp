/*
 * Drives PointDialog over the operator fixture's grid. open builds a view of one row and switches
 * the grid refresh timer off until leave, and arrangementFor picks the controls a point kind
 * shows. switchOutput passes commands through a CommandGate that stores the accepted ones in
 * BD_Eventos, and setRemoteAllowed and save leave rows in the audit trail. SetUp must open the
 * audit file first, then build the gate on it, then the dialog on the gate.
 */
#include "operator/PointDialog.h"

#include "audit/AuditTrail.h"
#include "core/Database.h"
#include "operator/RemoteConsent.h"

#include "OperatorFixture.h"

#include <gtest/gtest.h>

namespace telvara::test {
namespace {

class PointDialogTest : public OperatorTest {
protected:
    LocaleFormats formats = LocaleFormats::brazilian();
    QString softwarePassword = QStringLiteral("1234");
    AuditTrail audit;
    // These are held in optionals so they can be built in SetUp after the audit file is open.
    // Declared after audit, they are destroyed before it, dialog first, and the dialog refers to
    // the gate while the gate refers to the audit.
    std::optional<CommandGate> gate;
    std::optional<PointDialog> dialog;

    void SetUp() override {
        OperatorTest::SetUp();
        audit.open(path);
        gate.emplace(table, run->events, &audit);
        dialog.emplace(table, *gate, run->valores, formats, softwarePassword);
        // Gives the pulse output a 0,5 s pulse code by default; cases that need no pulse time
        // overwrite Valor.
        setCell(col::Valor, SaidaDigP, QStringLiteral("PC05"));
    }

    std::size_t commandsStored() const {
        // One row per stored command, counted from the database file rather than asked of the
        // gate.
        return sqlRows(path, QStringLiteral("SELECT * FROM BD_Eventos")).size();
    }
};

TEST_F(PointDialogTest, OpeningShowsTheRowAndHoldsTheGridUntilLeft) {
    {
        // The cells are set under the table lock, which is released at the end of the block,
        // before open reads the row.
        auto lock = table.lock();
        table.setCell(col::Nome, SaidaDigP, QStringLiteral("Sirene"));
        table.setCell(col::Senha, SaidaDigP, QStringLiteral("123"));
        table.setCell(col::EP, SaidaDigP, QStringLiteral("1"));
        table.setCell(col::Valor, SaidaDigP, QStringLiteral("PC05"));
        table.setCell(col::Param1, SaidaDigP, QStringLiteral("a"));
        table.setCell(col::Param4, SaidaDigP, QStringLiteral("d"));
        table.setCell(col::ALMin, SaidaDigP, QStringLiteral("e"));
        table.setCell(col::ALMax, SaidaDigP, QStringLiteral("f"));
        table.setCell(col::Unid, SaidaDigP, QStringLiteral("g"));
        table.setCell(col::StLido, SaidaDigP, QStringLiteral("ON"));
        table.TimerAtualizaGrid_Enabled = true;
    }
    const PointView v = dialog->open(SaidaDigP);
    // IP, model, serial and I/O come from the fixture's module, not from the cells set above.
    EXPECT_EQ("IP: 10.0.0.9", v.ip);
    EXPECT_EQ("VOLK-Vica", v.modelo);
    EXPECT_EQ("Ns: 12345", v.ns);
    EXPECT_EQ("I/O: 3", v.io);
    EXPECT_EQ("Status: ON", v.status);
    EXPECT_EQ("Sirene", v.nome);
    EXPECT_EQ("123", v.senha);
    // Param2 and Param3 were never set, so they show empty.
    EXPECT_EQ((std::array<QString, 4>{"a", "", "", "d"}), v.params);
    EXPECT_EQ("e", v.alMin);
    EXPECT_EQ("f", v.alMax);
    EXPECT_EQ("g", v.unid);
    // EP "1" ticks the display box. Valor holds a pulse code rather than SOM, so the sound box
    // stays clear and the time box shows PC05 as 0,5.
    EXPECT_TRUE(v.exibir);
    EXPECT_FALSE(v.som);
    EXPECT_EQ(QStringLiteral("0,5"), v.tempo);
    ASSERT_TRUE(v.arrangement);
    EXPECT_TRUE(v.arrangement->pulsoChecked && v.arrangement->tempoVisible);
    EXPECT_TRUE(dialog->isOpen());
    // Opening switches the refresh timer off, and leave switches it back on.
    EXPECT_FALSE(table.TimerAtualizaGrid_Enabled);

    dialog->leave();
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_TRUE(table.TimerAtualizaGrid_Enabled);
}

TEST_F(PointDialogTest, ColumnEightSetsSoundAndTimeBox) {
    struct Case {
        const char* valor;
        bool som;
        std::optional<QString> tempo; // nullopt: the box keeps its text
    };
    // Only SOM ticks the sound box. A PC code shows tenths and a PL code whole seconds, while an
    // unknown letter, a bare P or an empty Valor gives no time.
    const Case cases[] = {
        {"", false, std::nullopt},
        {"SOM", true, std::nullopt},
        {"PL03", false, QStringLiteral("3")},
        {"PC05", false, QStringLiteral("0,5")},
        {"PZ03", false, std::nullopt},
        {"P", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valor);
        setCell(col::Valor, EntradaDig, QLatin1String(c.valor));
        const PointView v = dialog->open(EntradaDig);
        EXPECT_EQ(c.som, v.som);
        EXPECT_EQ(c.tempo, v.tempo);
    }
}

TEST_F(PointDialogTest, ArrangementByKind) {
    using V = ControlArrangement::ValueEdits;
    struct Case {
        const char* tipo;
        bool senha, som, comando, pulso, pulsoChecked, tempo;
        V values;
    };
    // Only the two digital outputs enable the password, command and pulse controls, and only the
    // pulse output ticks the pulse box and shows the time. Every other kind shows the sound box;
    // the digital input gets rate and unit edits, and the analog inputs get all of them.
    const Case cases[] = {
        {"SAIDA DIG", true, false, true, true, false, false, V::None},
        {"SAIDA DIGP", true, false, true, true, true, true, V::None},
        {"ENTRADA DIG", false, true, false, false, false, false, V::RateAndUnit},
        {"SAIDA ANC", false, true, false, false, false, false, V::None},
        {"ENTRADA ANC", false, true, false, false, false, false, V::All},
        {"ENTRADA ANV", false, true, false, false, false, false, V::All},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tipo);
        const auto a = arrangementFor(QLatin1String(c.tipo));
        ASSERT_TRUE(a);
        EXPECT_EQ(c.senha, a->senhaEnabled);
        EXPECT_EQ(c.som, a->somVisible);
        EXPECT_EQ(c.comando, a->comandoVisible);
        EXPECT_EQ(c.pulso, a->pulsoVisible);
        EXPECT_EQ(c.pulsoChecked, a->pulsoChecked);
        EXPECT_EQ(c.tempo, a->tempoVisible);
        EXPECT_EQ(c.values, a->valueEdits);
    }
    // An empty kind and a lower-case kind both get no arrangement, so the match is case-sensitive.
    EXPECT_FALSE(arrangementFor(QString()));
    EXPECT_FALSE(arrangementFor(QStringLiteral("saida dig")));
}

// A command is refused while the module has not yet reported the previous one, except a
// pending pulse, which may be switched off at once; a pulse output without a pulse time sends
// nothing, so it is refused with the reason and no event says it was sent.
TEST_F(PointDialogTest, OnOffWaitsForThePreviousCommand) {
    struct Case {
        const char* name;
        int row;
        const char* stLido;
        const char* stCom;
        bool accepted;
        const char* stComAfter;
        const char* valor = "PC05";
    };
    // Traces: settled off switches to ON and settled on switches to OFF, and a pulse output from
    // off goes to PUL. A pending PUL ends at OFF even without a time. When StCom differs from
    // StLido, or is empty, the command is refused and StCom is left as it was.
    const Case cases[] = {
        {"pulse pending", SaidaDigP, "ON", "PUL", true, "OFF"},
        {"switch-on pending", SaidaDig, "OFF", "ON", false, "ON"},
        {"not yet filled after a pulse", SaidaDig, "ON", "", false, ""},
        {"settled off", SaidaDig, "OFF", "OFF", true, "ON"},
        {"settled on", SaidaDig, "ON", "ON", true, "OFF"},
        {"pulse from off", SaidaDigP, "OFF", "OFF", true, "PUL"},
        {"pulse without a time", SaidaDigP, "OFF", "OFF", false, "OFF", ""},
        {"pending pulse without a time still ends", SaidaDigP, "ON", "PUL", true, "OFF", ""},
    };
    // A running count, since BD_Eventos keeps the rows of earlier cases.
    std::size_t events = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setCell(col::StLido, c.row, QLatin1String(c.stLido));
        setCell(col::StCom, c.row, QLatin1String(c.stCom));
        setCell(col::Valor, c.row, QLatin1String(c.valor));
        const CommandOutcome out = dialog->switchOutput(c.row);
        EXPECT_EQ(c.accepted, out.accepted());
        // An empty Valor marks the cases refused for lack of a pulse time; those are checked by
        // their reason rather than by their result.
        if (!c.accepted && !QByteArray(c.valor).isEmpty()) {
            EXPECT_EQ(CommandOutcome::Result::Pending, out.result) << "\"Aguarde...\"";
        }
        if (!c.accepted && QByteArray(c.valor).isEmpty()) {
            EXPECT_EQ(QStringLiteral("sem tempo de pulso configurado"), out.reason);
        }
        EXPECT_EQ(QLatin1String(c.stComAfter), cell(col::StCom, c.row));
        events += c.accepted ? 1 : 0;
        EXPECT_EQ(events, commandsStored());
    }
}

TEST_F(PointDialogTest, StatusFollowsTheReadStateAndSettlesWhenItMatches) {
    setCell(col::StLido, SaidaDig, QStringLiteral("OFF"));
    setCell(col::StCom, SaidaDig, QStringLiteral("ON"));
    // The status is settled only when the read state matches the commanded one, and its text shows
    // the read state.
    EXPECT_FALSE(dialog->status(SaidaDig).settled);
    EXPECT_EQ("Status: OFF", dialog->status(SaidaDig).text);
    setCell(col::StLido, SaidaDig, QStringLiteral("ON"));
    EXPECT_TRUE(dialog->status(SaidaDig).settled);
    EXPECT_EQ("Status: ON", dialog->status(SaidaDig).text);
}

// "Comando remoto permitido": behind the software password, stored by serial and I/O, in use at
// once, and in the audit trail; only digital outputs show it.
TEST_F(PointDialogTest, RemoteConsentNeedsTheSoftwarePasswordAndIsStored) {
    // An output without consent shows an unticked box, and an input shows no box at all.
    EXPECT_EQ(std::optional<bool>(false), dialog->open(SaidaDig).remoto);
    dialog->leave();
    EXPECT_EQ(std::nullopt, dialog->open(EntradaDig).remoto) << "inputs take no commands";
    dialog->leave();

    EXPECT_EQ(QStringLiteral("Senha INCORRETA!"), dialog->setRemoteAllowed(SaidaDig, true, "12"));
    // Consent is kept by serial and I/O, here 1234503 and point 2 for the SaidaDig row.
    EXPECT_FALSE(gate->remoteConsent(QStringLiteral("1234503"), QStringLiteral("2")));

    EXPECT_EQ(QString(), dialog->setRemoteAllowed(SaidaDig, true, softwarePassword));
    EXPECT_TRUE(gate->remoteConsent(QStringLiteral("1234503"), QStringLiteral("2")));
    EXPECT_EQ(std::optional<bool>(true), dialog->open(SaidaDig).remoto);
    dialog->leave();
    {
        // A fresh Database on the same file shows the consent was written; it is closed when the
        // block ends.
        Database db(path);
        EXPECT_EQ((std::set{std::pair{QStringLiteral("1234503"), QStringLiteral("2")}}),
                  RemoteConsent::load(db));
    }
    // Flushed before the trail is queried from the file.
    audit.flush();
    const auto rows = AuditTrail::query(path, {});
    ASSERT_EQ(1u, rows.size()) << "the refused try changed nothing";
    EXPECT_EQ(QStringLiteral("comando remoto permitido"), rows[0].entry.acao);
    EXPECT_EQ(QStringLiteral("off -> on"), rows[0].entry.detalhe);
}

// "Gravar" names in the audit trail each field it changed, old and new, and a command password
// only as changed.
TEST_F(PointDialogTest, GravarLeavesAnAuditRowWithTheFieldsItChanged) {
    PointForm form;
    form.nome = QStringLiteral("Bomba 1");
    form.senha = QStringLiteral("s3gredo");
    form.pulsoVisible = true;
    ASSERT_EQ(SaveOutcome::Result::Saved, dialog->save(SaidaDig, form).result);
    // Saving the same form again still reports Saved.
    ASSERT_EQ(SaveOutcome::Result::Saved, dialog->save(SaidaDig, form).result)
        << "the same settings again";
    audit.flush();
    const auto rows = AuditTrail::query(path, {});
    ASSERT_EQ(1u, rows.size()) << "a save that changed nothing leaves no row";
    const AuditEntry& e = rows[0].entry;
    EXPECT_EQ(QStringLiteral("Gravar"), e.acao);
    // The point is named by serial, I/O number and the new name.
    EXPECT_EQ(QStringLiteral("1234503 I/O 2 Bomba 1"), e.ponto);
    EXPECT_TRUE(e.detalhe.contains(QStringLiteral("Nome: \"\" -> \"Bomba 1\"")))
        << e.detalhe.toStdString();
    EXPECT_TRUE(e.detalhe.contains(QStringLiteral("senha de comando alterada")));
    EXPECT_FALSE(e.detalhe.contains(QStringLiteral("s3gredo"))) << "never the password";
}

} // namespace
} // namespace telvara::test
