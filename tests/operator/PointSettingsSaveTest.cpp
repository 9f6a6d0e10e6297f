/*
 * Checks savePointSettings, which writes a grid row and its point record in Bd_Valores together.
 * The first save of a row creates the record and later saves update it. A refusal, a missing name,
 * a row past the last used one or a failed write leaves both the row and the record as they were.
 * A record holds serial, I/O, name, kind, password, EP, value code, four params, the two alarm
 * limits and the unit, in that order.
 */
#include "operator/PointSettingsSave.h"

#include "OperatorFixture.h"
#include "core/DatabaseError.h"

#include <gtest/gtest.h>

namespace telvara::test {
namespace {

class PointSettingsSaveTest : public OperatorTest {
protected:
    // The controls as the dialog shows them for a row of this kind, with every text filled.
    static PointForm form(int r, const char* nome = "Bomba") {
        PointForm f;
        f.nome = QString::fromUtf8(nome);
        // The password differs per row, so a record shows which row wrote it: s1 with I/O 2 comes
        // from the SaidaDig row.
        f.senha = QStringLiteral("s%1").arg(r);
        f.params = {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3"),
                    QStringLiteral("p4")};
        f.alMin = QStringLiteral("1,5");
        f.alMax = QStringLiteral("9");
        f.unid = QStringLiteral("m³");
        f.exibir = true;
        // Only the two digital outputs show the pulse box, as the dialog arranges them.
        f.pulsoVisible = r == SaidaDig || r == SaidaDigP;
        return f;
    }
    SaveOutcome save(int r, const PointForm& f) {
        return savePointSettings(table, run->valores.table(), r, f, LocaleFormats::brazilian());
    }
    // Tipo and Valor of the point record of row r ("-" when there is none).
    QStringList stored(int r) const {
        // The record's I/O is the row number plus one; index 3 holds the kind and index 6 the
        // value code.
        for (const QStringList& rec : pointRecords())
            if (rec.at(1) == QString::number(r + 1))
                return {rec.at(3), rec.at(6)};
        return {QStringLiteral("-")};
    }
};

TEST_F(PointSettingsSaveTest, FirstSaveCreatesTheRecordAndFillsTheRow) {
    ASSERT_EQ(SaveOutcome::Result::Saved, save(SaidaDig, form(SaidaDig, "Portão")).result);

    ASSERT_EQ(1u, pointRecords().size());
    // With the pulse box unticked the kind stays SAIDA DIG and the value code is empty, and the
    // ticked exibir box writes EP as 1.
    EXPECT_EQ((QStringList{"1234503", "2", "Portão", "SAIDA DIG", "s1", "1", "", "p1", "p2", "p3",
                           "p4", "1,5", "9", "m³"}),
              pointRecords().at(0));
    const QStringList r = row(SaidaDig);
    EXPECT_EQ("Portão", r.at(col::Nome));
    EXPECT_EQ("s1", r.at(col::Senha));
    EXPECT_EQ("1", r.at(col::EP));
    // The four params and then the two alarm limits sit side by side in the grid, starting at
    // Param1.
    EXPECT_EQ((QStringList{"p1", "p2", "p3", "p4", "1,5", "9"}), r.mid(col::Param1, 6));
    EXPECT_EQ("m³", r.at(col::Unid));
}

// "Tipo" and "Valor" of each kind: first the record is created, then changed by a second save.
TEST_F(PointSettingsSaveTest, KindAndValueRulesOnNewAndExistingRecords) {
    struct Save {
        bool pulso = false;
        bool som = false;
        const char* tempo = "";
    };
    struct Case {
        int row;
        Save first;
        QStringList afterFirst; // record Tipo, Valor, then row "Tipo", "Valor"
        Save second;
        QStringList afterSecond;
    };
    // A ticked pulse box on a digital output makes it SAIDA DIGP with a PL or PC code, and
    // unticking it makes it SAIDA DIG with no code, ignoring the sound box. A new record of any
    // other kind stores SOM when sound is ticked and leaves its kind empty while the row shows the
    // kind. On a later save, a digital input follows the sound box, an analog input gets its kind
    // written and keeps its value, and an analog output keeps both.
    const Case cases[] = {
        {EntradaDig,
         {false, true},
         {"", "SOM", "ENTRADA DIG", "SOM"},
         {false, false},
         {"", "", "ENTRADA DIG", ""}},
        {SaidaDig,
         {true, false, "6"}, // a new record accepts up to 10 s
         {"SAIDA DIGP", "PL06", "SAIDA DIGP", "PL06"},
         {true, false, "0,5"},
         {"SAIDA DIGP", "PC05", "SAIDA DIGP", "PC05"}},
        {SaidaDigP,
         {true, false, "10,5"},
         {"SAIDA DIGP", "PL10", "SAIDA DIGP", "PL10"},
         {false, true},
         {"SAIDA DIG", "", "SAIDA DIG", ""}},
        {EntradaAnc,
         {false, true},
         {"", "SOM", "ENTRADA ANC", "SOM"},
         {false, false}, // an existing analog input has its kind written and its option kept
         {"ENTRADA ANC", "SOM", "ENTRADA ANC", "SOM"}},
        {EntradaAnv,
         {false, false},
         {"", "", "ENTRADA ANV", ""},
         {false, true},
         {"ENTRADA ANV", "", "ENTRADA ANV", ""}},
        {SaidaAnc,
         {false, true},
         {"", "SOM", "SAIDA ANC", "SOM"},
         {false, false}, // an existing analog output keeps kind and option
         {"", "SOM", "SAIDA ANC", "SOM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Each row is saved twice, named Primeiro and then Segundo, and checked after each save.
        for (const auto& [s, expected, nome] : {std::tuple{c.first, c.afterFirst, "Primeiro"},
                                                std::tuple{c.second, c.afterSecond, "Segundo"}}) {
            PointForm f = form(c.row, nome);
            f.pulso = s.pulso;
            f.som = s.som;
            f.tempo = QLatin1String(s.tempo);
            ASSERT_EQ(SaveOutcome::Result::Saved, save(c.row, f).result);
            const QStringList got =
                stored(c.row) + QStringList{cell(col::Tipo, c.row), cell(col::Valor, c.row)};
            EXPECT_EQ(expected, got);
        }
    }
    // Updated in place: one record per point, its key as first written.
    const auto records = pointRecords();
    // There is one record per used row, so the second saves updated records instead of adding
    // them.
    ASSERT_EQ(std::size_t{kRowsUsed}, records.size());
    for (int r = 0; r < kRowsUsed; ++r) {
        EXPECT_EQ("1234503", records.at(std::size_t(r)).at(0));
        EXPECT_EQ(QString::number(r + 1), records.at(std::size_t(r)).at(1));
        EXPECT_EQ("Segundo", records.at(std::size_t(r)).at(2));
    }
}

TEST_F(PointSettingsSaveTest, ARefusedSaveChangesNeitherTableNorDatabase) {
    PointForm existing = form(SaidaDig);
    ASSERT_EQ(SaveOutcome::Result::Saved, save(SaidaDig, existing).result);
    // A pulse code in the grid does not count as a record: SaidaDigP still gets the 10 s limit of
    // a new record, while SaidaDig, saved above, gets 5 s.
    setCell(col::Valor, SaidaDigP, QStringLiteral("PC03"));

    struct Case {
        int row;
        const char* tempo;
        QString message;
    };
    const QString enterTime = QStringLiteral("Insira o tempo de duração do pulso ");
    const Case cases[] = {
        {SaidaDig, "", enterTime},
        {SaidaDig, "-1", enterTime},
        {SaidaDig, "abc", QStringLiteral("'abc' não é um número válido.")},
        {SaidaDig, "6", QStringLiteral("Tempo máximo = 5 segundos ")},
        {SaidaDigP, "", enterTime}, // a new record
        {SaidaDigP, "-1", enterTime},
        {SaidaDigP, "11", QStringLiteral("Tempo máximo = 10 segundos ")},
    };
    // A snapshot taken after the one good save; every refusal below must leave the records equal
    // to it.
    const auto records = pointRecords();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        const QStringList before = row(c.row);
        PointForm f = form(c.row, "Outro nome");
        f.pulso = true;
        f.tempo = QLatin1String(c.tempo);
        const SaveOutcome out = save(c.row, f);
        EXPECT_EQ(SaveOutcome::Result::Refused, out.result);
        EXPECT_EQ(c.message, out.message);
        EXPECT_EQ(before, row(c.row));
        EXPECT_EQ(records, pointRecords());
    }

    const QStringList before = row(SaidaDig);
    EXPECT_EQ(SaveOutcome::Result::NameMissing, save(SaidaDig, form(SaidaDig, "")).result);
    // kRowsUsed is one past the last used row.
    EXPECT_EQ(SaveOutcome::Result::RowGone, save(kRowsUsed, form(kRowsUsed)).result);
    EXPECT_EQ(before, row(SaidaDig));
    EXPECT_EQ(records, pointRecords());

    // Nothing was left open on the cursor: the next save goes through.
    ASSERT_EQ(SaveOutcome::Result::Saved, save(SaidaDig, form(SaidaDig, "Depois")).result);
    // Index 0 is the SaidaDig record, the only one stored.
    EXPECT_EQ("Depois", pointRecords().at(0).at(2));
}

// The boxes of a digital input show its running switch-on time and date, which may move on
// while the dialog is open.
TEST_F(PointSettingsSaveTest, ADigitalInputKeepsItsRunningSwitchOnTimeAndDate) {
    setCell(col::Param3, EntradaDig, QStringLiteral("14:05:07"));
    setCell(col::Param4, EntradaDig, QStringLiteral("09/03/2024"));
    PointForm f = form(EntradaDig);
    f.params = {QStringLiteral("120"), QString(), QStringLiteral("10:00:00"),
                QStringLiteral("08/03/2024")};
    ASSERT_EQ(SaveOutcome::Result::Saved, save(EntradaDig, f).result);
    const QStringList r = row(EntradaDig);
    // Param1 and Param2 come from the form, while Param3 and Param4 stay as the grid holds them.
    EXPECT_EQ((QStringList{"120", "", "14:05:07", "09/03/2024"}), r.mid(col::Param1, 4));
}

TEST_F(PointSettingsSaveTest, AFailedWriteLeavesTheRowAndTheNextSaveWorks) {
    // The trigger aborts every insert into Bd_Valores. SaidaDig has no record yet, so its first
    // save must insert, and it fails.
    sqlExec(path, QStringLiteral("CREATE TRIGGER t1 BEFORE INSERT ON Bd_Valores "
                                 "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;"));
    const QStringList before = row(SaidaDig);
    EXPECT_THROW(save(SaidaDig, form(SaidaDig)), DatabaseError);
    EXPECT_EQ(before, row(SaidaDig));
    EXPECT_TRUE(pointRecords().empty());

    sqlExec(path, QStringLiteral("DROP TRIGGER t1;"));
    ASSERT_EQ(SaveOutcome::Result::Saved, save(SaidaDig, form(SaidaDig)).result);
    EXPECT_EQ(1u, pointRecords().size());
}

} // namespace
} // namespace telvara::test
