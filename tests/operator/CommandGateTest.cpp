/*
 * Checks the rules CommandGate applies for each command source and the record each request leaves.
 * The fixture opens an AuditTrail on the same database as the event log and hands it to the gate.
 * Each execute can then be read back both as a BD_Eventos row and as an audit row. The
 * table-driven test sets a row's password, states and remote consent before each request, then
 * compares acceptance, reason, StCom, the event count and the newest audit row. Further tests
 * cover a row holding another point, writing outside the point-table lock, and the pulse texts
 * hasPulseLength accepts.
 */
#include "operator/CommandGate.h"

#include "OperatorFixture.h"
#include "audit/AuditTrail.h"

#include <gtest/gtest.h>

namespace telvara::test {
namespace {

// One module's points, an audit trail on the same file, and the consent of one output.
class CommandGateTest : public OperatorTest {
protected:
    AuditTrail audit;
    std::optional<CommandGate> gate;

    void SetUp() override {
        OperatorTest::SetUp();
        start(100, 10); // a ring longer than the cases, so each event stays countable
        audit.open(path);
        // The gate is given a pointer to the audit trail, so every execute, accepted or refused,
        // is expected to add one audit entry.
        gate.emplace(table, run->events, &audit);
    }

    // flush pushes queued entries to the file before the query, so the request just made is
    // visible. The test below reads it from front().
    std::vector<AuditRow> auditRows() {
        audit.flush();
        return AuditTrail::query(path, {});
    }
    // Counts every BD_Eventos row. The tests compare this count before and after a request.
    std::size_t eventsStored() const {
        return sqlRows(path, QStringLiteral("SELECT * FROM BD_Eventos")).size();
    }
};

// Every source, accepted and refused: the state after, the event and the audit row (who, source,
// result and reason) agree with what was asked.
TEST_F(CommandGateTest, EverySourceLeavesItsAuditRowAcceptedOrRefused) {
    // Each case prepares one row and one request. row picks a point from OperatorTest's Row enum;
    // senha and consent set up the gate; stLido and stCom are the states before; accepted, reason
    // and stComAfter are what must follow. reason is matched as a substring of the outcome's
    // reason.
    struct Case {
        const char* name;
        CommandSource source;
        int row;
        const char* wanted;
        std::optional<QString> password;
        const char* senha;  // the point's command password
        bool consent;       // "comando remoto permitido"
        const char* stLido; // before
        const char* stCom;  // before
        bool accepted;
        const char* reason;
        const char* stComAfter;
    };
    using S = CommandSource;
    // The pulse output, its pulse time never given.
    constexpr int kPulseWithoutTime = -2;
    const Case cases[] = {
        {"dialog switches on",
         S::Tela,
         SaidaDig,
         "",
         {},
         "",
         false,
         "OFF",
         "OFF",
         true,
         "enviado",
         "ON"},
        {"dialog waits for the module",
         S::Tela,
         SaidaDig,
         "",
         {},
         "",
         false,
         "OFF",
         "ON",
         false,
         "aguarde",
         "ON"},
        {"dialog pulse without a time",
         S::Tela,
         kPulseWithoutTime,
         "",
         {},
         "",
         false,
         "OFF",
         "OFF",
         false,
         "sem tempo de pulso configurado",
         "OFF"},
        {"panel with the right password", S::Painel, SaidaDig, "", QStringLiteral("abc"), "abc",
         false, "ON", "ON", true, "enviado", "OFF"},
        {"panel with a wrong password", S::Painel, SaidaDig, "", QStringLiteral("abd"), "abc",
         false, "ON", "ON", false, "senha incorreta", "ON"},
        {"panel waits for a pulse's answer",
         S::Painel,
         SaidaDigP,
         "",
         {},
         "",
         false,
         "ON",
         "PUL",
         false,
         "aguarde",
         "PUL"},
        {"remote with consent", S::Remoto, SaidaDig, "ON", QString(), "", true, "OFF", "OFF", true,
         "enviado", "ON"},
        {"remote without consent", S::Remoto, SaidaDig, "ON", QString(), "", false, "OFF", "OFF",
         false, "não permitido", "OFF"},
        {"remote with the password, no consent needed", S::Remoto, SaidaDig, "OFF",
         QStringLiteral("abc"), "abc", false, "ON", "ON", true, "enviado", "OFF"},
        // The state is not told to a sender without the password.
        {"remote wrong password, output already there", S::Remoto, SaidaDig, "OFF",
         QStringLiteral("x"), "abc", false, "OFF", "OFF", false, "senha incorreta", "OFF"},
        {"remote already there", S::Remoto, SaidaDig, "OFF", QString(), "", true, "OFF", "OFF",
         true, "já está em OFF", "OFF"},
        {"remote pulse", S::Remoto, SaidaDigP, "PUL", QString(), "", true, "OFF", "OFF", true,
         "enviado", "PUL"},
        {"remote on an input", S::Remoto, EntradaDig, "ON", QString(), "", true, "OFF", "OFF",
         false, "não é uma saída digital", "OFF"},
        {"modbus with consent",
         S::Modbus,
         SaidaDig,
         "ON",
         {},
         "",
         true,
         "OFF",
         "OFF",
         true,
         "enviado",
         "ON"},
        {"modbus never on a point with a password",
         S::Modbus,
         SaidaDig,
         "ON",
         {},
         "abc",
         true,
         "OFF",
         "OFF",
         false,
         "senha de comando",
         "OFF"},
        {"checkout toggles twice in one step",
         S::Verificacao,
         SaidaDig,
         "",
         {},
         "",
         false,
         "ON",
         "OFF",
         true,
         "enviado",
         "ON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // kPulseWithoutTime maps to the SaidaDigP row with Valor cleared. Every other SaidaDigP
        // case writes PC05 back, because the rows persist between cases and a cleared Valor would
        // carry over.
        const int row = c.row == kPulseWithoutTime ? SaidaDigP : c.row;
        if (row == SaidaDigP)
            setCell(col::Valor, row,
                    c.row == kPulseWithoutTime ? QString() : QStringLiteral("PC05"));
        // Every per-case cell is written anew, since a previous case may have changed StCom or the
        // password.
        setCell(col::Senha, row, QString::fromUtf8(c.senha));
        setCell(col::StLido, row, QString::fromUtf8(c.stLido));
        setCell(col::StCom, row, QString::fromUtf8(c.stCom));
        const QString io = cell(col::IO, row);
        // Consent is a set of (module number, I/O) pairs. An empty set withdraws consent that an
        // earlier case gave.
        gate->setRemoteConsent(c.consent ? std::set{std::pair{QStringLiteral("1234503"), io}}
                                         : std::set<std::pair<QString, QString>>{});
        const std::size_t eventsBefore = eventsStored();

        CommandRequest r;
        r.source = c.source;
        // Each source gets a distinct who text so the audit row can be matched to it. whoDeclared
        // is set only for Remoto.
        r.who = QStringLiteral("quem-%1").arg(static_cast<int>(c.source));
        r.whoDeclared = c.source == S::Remoto;
        r.row = row;
        r.wanted = QString::fromUtf8(c.wanted);
        r.password = c.password;
        const CommandOutcome out = gate->execute(r);

        EXPECT_EQ(c.accepted, out.accepted()) << out.reason.toStdString();
        EXPECT_TRUE(out.reason.contains(QString::fromUtf8(c.reason))) << out.reason.toStdString();
        EXPECT_EQ(QString::fromUtf8(c.stComAfter), cell(col::StCom, row));
        // Only a Sent result may add a BD_Eventos row, and then exactly one. Any other result
        // leaves the count unchanged.
        const bool sent = out.result == CommandOutcome::Result::Sent;
        EXPECT_EQ(eventsBefore + (sent ? 1 : 0), eventsStored()) << "an event only when sent";
        // A reason mentioning senha must come with an empty commanded, so a refused password
        // reveals nothing of the point. The remote wrong-password case, whose output is already
        // OFF, checks this.
        if (out.reason.contains(QStringLiteral("senha"))) {
            EXPECT_TRUE(out.commanded.isEmpty()) << "nothing said of the point";
        }

        const auto rows = auditRows();
        ASSERT_FALSE(rows.empty());
        const AuditEntry& a = rows.front().entry;
        // The newest audit row must carry the request's source text, who and whoDeclared, Aceito
        // or Recusado as the case expects, the same reason, and a ponto starting with module
        // 1234503, I/O and the row's I/O.
        EXPECT_EQ(commandSourceText(c.source), a.origem);
        EXPECT_EQ(r.who, a.quem);
        EXPECT_EQ(r.whoDeclared, a.quemDeclarado);
        EXPECT_EQ(c.accepted ? resultado::Aceito : resultado::Recusado, a.resultado);
        EXPECT_EQ(out.reason, a.motivo);
        EXPECT_TRUE(a.ponto.startsWith(QStringLiteral("1234503 I/O ") + io))
            << a.ponto.toStdString();
        EXPECT_EQ(QStringLiteral("comando"), a.acao);
    }
    // After the loop there is exactly one audit row per case, and verify over the whole file must
    // pass.
    EXPECT_EQ(std::size(cases), auditRows().size()) << "one row per request";
    EXPECT_TRUE(AuditTrail::verify(path).ok);
}

// A row that no longer holds the point the request named (a reset, a re-registration) switches
// nothing, whichever the source, and the refusal is in the audit trail.
TEST_F(CommandGateTest, ARowHoldingAnotherPointIsNotSwitched) {
    // Consent is given to the very point the request names, so a remote source cannot be refused
    // merely for lacking consent. The refusal must come from the row holding a different point.
    gate->setRemoteConsent({{QStringLiteral("7654321"), QStringLiteral("2")}});
    for (CommandSource source : {CommandSource::Tela, CommandSource::Painel, CommandSource::Remoto,
                                 CommandSource::Verificacao, CommandSource::Modbus}) {
        SCOPED_TRACE(commandSourceText(source).toStdString());
        CommandRequest r;
        r.source = source;
        r.row = SaidaDig;
        // Same I/O 2 but module 7654321, while the SaidaDig row holds module 1234503 I/O 2. A
        // check on I/O alone would switch it.
        r.point = std::pair{QStringLiteral("7654321"), QStringLiteral("2")};
        const CommandOutcome out = gate->execute(r);
        EXPECT_EQ(CommandOutcome::Result::Refused, out.result);
        // For every source StCom stays OFF and no event is stored, yet a Recusado audit row with
        // that source is written.
        EXPECT_EQ(QStringLiteral("OFF"), cell(col::StCom, SaidaDig));
        EXPECT_EQ(0u, eventsStored());
        const auto rows = auditRows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(resultado::Recusado, rows.front().entry.resultado);
        EXPECT_EQ(commandSourceText(source), rows.front().entry.origem);
    }
}

// The command event reaches the disk, and whatever its written-hook publishes, only after the
// point-table lock is released: no module's frame waits for a commit.
TEST_F(CommandGateTest, TheCommandEventIsWrittenOutsideThePointTableLock) {
    std::vector<bool> lockedAtWrite;
    // Runs at each event write and notes whether this thread then holds the point-table mutex.
    run->events.setWrittenHook([&](const QStringList&, const QVariantList&, const QDateTime&) {
        lockedAtWrite.push_back(table.mutex.heldByThisThread());
    });
    CommandRequest r;
    r.row = SaidaDig;
    const CommandOutcome out = gate->execute(r);
    ASSERT_EQ(CommandOutcome::Result::Sent, out.result);
    EXPECT_TRUE(out.eventError.isEmpty());
    // One write, made with the lock free, and already on disk when execute returns.
    EXPECT_EQ(std::vector<bool>{false}, lockedAtWrite);
    EXPECT_EQ(1u, eventsStored()) << "written before execute returns";

    // A caller holding the lock only queues it; the write follows its unlock.
    {
        auto lock = table.lock();
        // This confirms the first command. With StLido OFF against StCom ON the request would be
        // refused as waiting, as in the dialog-waits case.
        table.setCell(col::StLido, SaidaDig, QStringLiteral("ON")); // the module reported it
        r.wanted = QStringLiteral("OFF");
        // Called with the lock held, so the event only joins the table's pending list instead of
        // being written.
        ASSERT_EQ(CommandOutcome::Result::Sent, gate->executeLocked(r).result);
        EXPECT_EQ(1u, table.pendingEvents());
    }
    // Called after the scope released the lock. It writes the queued event and returns an empty
    // text here.
    EXPECT_EQ(QString(), gate->writeEvents());
    EXPECT_EQ((std::vector<bool>{false, false}), lockedAtWrite);
    EXPECT_EQ(2u, eventsStored());
}

// The cases pin the accepted form: PC or PL followed by exactly two digits. Empty text, a wrong or
// lowercase prefix, one or three digits, and a letter among the digits are each refused.
TEST(PulseLengthTest, OnlyASpecificationTheLinkCanSend) {
    for (const char* ok : {"PC05", "PL10", "PC00"})
        EXPECT_TRUE(hasPulseLength(QString::fromLatin1(ok))) << ok;
    for (const char* bad : {"", "SOM", "PX05", "PC5", "PC055", "pc05", "PL1a"})
        EXPECT_FALSE(hasPulseLength(QString::fromLatin1(bad))) << bad;
}

} // namespace
} // namespace telvara::test
