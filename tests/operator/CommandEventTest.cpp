/*
 * Drives CommandGate::execute against a three-row point table and checks what lands in BD_Eventos
 * and in the table. SetUp builds the rows. Each test then presses rows through the gate and reads
 * the stored events back with one query ordered by rowid. The cases are: outputs switched on and
 * pulsed, an input, rows outside those in use, and an event write that fails under a trigger,
 * whose queued event TimerRegLogTimer later writes.
 */
#include "operator/CommandEvent.h"
#include "operator/CommandGate.h"

#include "core/DatabaseError.h"
#include "points/PointTable.h"
#include "support/LogsFixture.h"
#include "support/PointRows.h"

#include <gtest/gtest.h>

namespace telvara::test {
namespace {

// The command event as the operator's button writes it, through the command path.
class CommandEventTest : public LogsTest {
protected:
    PointTable table;
    std::optional<CommandGate> gate;

    // Sends a request with only the row set, so every other CommandRequest field keeps its
    // default.
    CommandOutcome press(int row) {
        CommandRequest r;
        r.row = row;
        return gate->execute(r);
    }

    void SetUp() override {
        start();
        table.setClock(clock);
        // Built here rather than as a plain member because it takes run->events, which is used
        // only after start().
        gate.emplace(table, run->events);
        // Row 0 gets an empty type, row 1 SAIDA DIG and row 2 SAIDA DIGP. Only row 2 gets Valor
        // PC05, so only the pulse row has a pulse length.
        const char* const tipos[] = {"", "SAIDA DIG", "SAIDA DIGP"};
        std::vector<PointRow> rows;
        // Each row is I/O row+1 of the same module, read OFF, named Bomba 1 to 3. These names and
        // I/O numbers reappear in the expected events below.
        for (int row = 0; row < 3; ++row)
            rows.push_back({.numero = "1234503",
                            .ip = "10.0.0.9",
                            .io = QString::number(row + 1),
                            .stLido = "OFF",
                            .tipo = tipos[row],
                            .valor = row == 2 ? "PC05" : "",
                            .nome = QStringLiteral("Bomba %1").arg(row + 1)});
        appendRows(table, rows);
    }

    std::vector<QStringList> storedCommands() const {
        return sqlRows(path, QStringLiteral("SELECT Indice, Tipo_evento, Descricao, Nome, "
                                            "Ip_causador, Ns_causador, Data_evento, Hora_evento, "
                                            "Acao FROM BD_Eventos ORDER BY rowid"));
    }
};

TEST_F(CommandEventTest, EachCommandIsStoredAtOnceWithTheNewCommandedState) {
    press(1);
    press(2);
    press(2); // accepted while the pulse is pending

    const auto row = [](const char* n, const char* tipo, const char* desc, const char* nome) {
        return QStringList{QLatin1String(n),
                           QLatin1String(tipo),
                           QLatin1String(desc),
                           QString::fromUtf8(nome),
                           QStringLiteral("10.0.0.9"),
                           QStringLiteral("1234503"),
                           QStringLiteral("09/03/2024"),
                           QStringLiteral("14:05:07"),
                           QStringLiteral("Enviado")};
    };
    // Row 1 goes ON. Row 2, the pulse output, stores PUL. The second press on row 2, with StCom
    // still PUL, stores OFF. Indice counts 1 to 3, and the fixed clock fills the date and hour.
    EXPECT_EQ((std::vector<QStringList>{row("1", "Comando I/O:2", "ON", "Bomba 2"),
                                        row("2", "Comando I/O:3", "PUL", "Bomba 3"),
                                        row("3", "Comando I/O:3", "OFF", "Bomba 3")}),
              storedCommands());
    // Three events were stored, so the counter stands one past the last Indice, at 4.
    EXPECT_EQ(4, run->events.Num_evento());

    auto lock = table.lock();
    EXPECT_EQ(QStringLiteral("ON"), table.cell(col::StCom, 1));
    EXPECT_EQ(QStringLiteral("OFF"), table.cell(col::StCom, 2));
    // The pulse press set StLido ON. The later press left StLido there while StCom went back to
    // OFF.
    EXPECT_EQ(QStringLiteral("ON"), table.cell(col::StLido, 2));
    // Written at once: nothing is left for the event timer.
    EXPECT_EQ(0u, table.pendingEvents());
}

// A point that is not an output changes nothing, but the press is still recorded.
TEST_F(CommandEventTest, AnInputKeepsItsStateAndTheCommandIsRecorded) {
    const CommandOutcome out = press(0);
    ASSERT_TRUE(out.event);
    // Even for an input, the event records Descricao OFF, the StCom the row keeps.
    EXPECT_EQ(QStringLiteral("OFF"), out.event->Descricao_evento);
    EXPECT_EQ(1u, storedCommands().size());
    auto lock = table.lock();
    EXPECT_EQ(QStringLiteral("OFF"), table.cell(col::StCom, 0));
}

// A table reset while a dialog held the row number leaves nothing to command.
TEST_F(CommandEventTest, ARowNotInUseIsRefusedAndNothingIsStored) {
    // 3 is the first row past those SetUp filled; -1 and kRows lie further outside, and each is
    // refused.
    for (int row : {-1, 3, kRows}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(CommandOutcome::Result::Refused, press(row).result);
    }
    EXPECT_TRUE(storedCommands().empty());
}

TEST_F(CommandEventTest, AFailedWriteKeepsTheCommandAndQueuesItsEvent) {
    // A trigger aborts every insert into BD_Eventos, so the event write fails while the command
    // itself still goes through.
    sqlExec(path, QStringLiteral("CREATE TRIGGER t1 BEFORE INSERT ON BD_Eventos "
                                 "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;"));
    const CommandOutcome out = press(1);
    // The command still counts as Sent. The failure reaches the caller only as eventError text
    // naming the table.
    EXPECT_EQ(CommandOutcome::Result::Sent, out.result);
    EXPECT_TRUE(out.eventError.contains(QStringLiteral("BD_Eventos")))
        << out.eventError.toStdString();
    EXPECT_TRUE(storedCommands().empty());
    // try_lock succeeding shows that the failed write did not leave the point-table mutex held.
    EXPECT_TRUE(table.mutex.try_lock());
    table.mutex.unlock();
    {
        auto lock = table.lock();
        EXPECT_EQ(QStringLiteral("ON"), table.cell(col::StCom, 1));
        // The unwritten event stays queued in the table as one pending event.
        EXPECT_EQ(1u, table.pendingEvents());
    }

    sqlExec(path, QStringLiteral("DROP TRIGGER t1;"));
    // With the trigger dropped, the timer writes the one queued event and returns 1, the number it
    // wrote.
    EXPECT_EQ(1u, run->events.TimerRegLogTimer(table));
    ASSERT_EQ(1u, storedCommands().size());
    EXPECT_EQ(QStringLiteral("Comando I/O:2"), storedCommands().at(0).at(1));
    EXPECT_EQ(QStringLiteral("ON"), storedCommands().at(0).at(2));
}

} // namespace
} // namespace telvara::test
