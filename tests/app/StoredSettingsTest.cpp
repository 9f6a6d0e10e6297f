/*
 * Tests applyStoredSettings, which copies point settings kept in the Bd_Valores table onto the
 * in-memory point table, matching each stored row to table rows by module serial (Ns) and I/O
 * number. Each test starts with a freshly configured data folder, writes stored rows through
 * storePoint, and raises Timer_Carrega_Banco_Enabled before applying. An apply that copies returns
 * true and lowers that flag. An apply with the flag lowered, or with no rows in use, returns
 * false. The cases cover empty stored fields, a key stored twice, rows with no key or no matching
 * module, a module present twice, and digital inputs that keep their own time and date.
 */
#include "PointsFixture.h"

#include "app/StoredSettings.h"
#include "core/TableConnection.h"
#include "support/DataFolder.h"

using namespace telvara;
using namespace telvara::test;

namespace {

// Field order matters because the tests build these by aggregate initialization: {Ns, NumeroIO,
// Tipo, Local, Exibir, INIESC, FIMESC, Unid}.
struct PointSettings {
    QString Ns, NumeroIO, Tipo, Local;
    bool Exibir = false;
    QString INIESC, FIMESC, Unid;
};

class StoredSettings : public PointsFixture {
protected:
    DataFolder data;
    TableConnection bd;

    // The data folder is configured first because the database opened here is taken from it.
    StoredSettings() {
        data.configure();
        bd.open(data.database(), "Bd_Valores");
    }
    // The settings the test varies, the others the same for every point.
    void store(const PointSettings& p) {
        // Senha is built from the I/O number, so point "1" is stored with "s1" and a check can
        // tell which stored row reached a cell. Valor, the variable range and the setpoints are
        // the same fixed values for every point.
        storePoint(bd.table(), {.ns = p.Ns,
                                .io = p.NumeroIO,
                                .local = p.Local,
                                .tipo = p.Tipo,
                                .senha = "s" + p.NumeroIO,
                                .exibir = p.Exibir,
                                .valor = "SOM",
                                .iniVar = "1",
                                .fimVar = "2",
                                .iniEsc = p.INIESC,
                                .fimEsc = p.FIMESC,
                                .spMin = "5",
                                .spMax = "6",
                                .unid = p.Unid});
    }
    // The flag is raised first because applyStoredSettings returns false without copying anything
    // while it is lowered.
    bool apply() {
        table.Timer_Carrega_Banco_Enabled = true;
        return applyStoredSettings(table, bd.table());
    }
};

} // namespace

TEST_F(StoredSettings, CopyRules) {
    // An 11-row analog block; the checks below show that its rows take I/O numbers 1, 2, 3… in
    // order, starting at vica.
    const int vica = addBlock("0004240", 11, "ENTRADA ANC");
    // The first row of this block is then given Tipo "ENTRADA DIG", which makes that row a digital
    // input for the rule that keeps Param3 and Param4.
    const int sela = addBlock("0000714", 8, "SAIDA DIG");
    set(col::Tipo, sela, "ENTRADA DIG");
    const int selaAgain = addBlock("0000714", 8, "SAIDA DIG"); // the same module a second time
    set(col::Nome, vica + 1, "antigo");
    set(col::Param3, sela, "08:00:00");
    set(col::Param4, sela, "02/03/2026");

    store({"0004240", "1", "", "Tanque", true, "0", "100", "m"});     // empty Tipo kept
    store({"0004240", "2", "SAIDA DIGP", "", false, "0", "100", ""}); // empty Local empties
    store({"0004240", "3", "", "primeiro", false, "", "", ""});       // same key twice:
    store({"0004240", "3", "", "segundo", false, "", "", ""});        //   the later wins
    store({"", "4", "SAIDA DIG", "sem Ns", false, "", "", ""});       // no key: skipped
    store({"0000714", "1", "", "Bomba", true, "10:00:00", "01/01/2026", "h"}); // digital input
    store({"9999999", "1", "", "ninguém", false, "", "", ""});                 // no such row

    // Every stored row is applied in this one call; afterward, the flag is expected to be lowered.
    EXPECT_TRUE(apply());
    EXPECT_FALSE(table.Timer_Carrega_Banco_Enabled);

    // Stored Tipo was empty, so the block's own type stays. The other columns take their stored
    // values: EP from NumeroIO, Param1/Param2 from iniVar/fimVar, Param3/Param4 from
    // INIESC/FIMESC, and ALMin/ALMax from spMin/spMax.
    EXPECT_EQ("ENTRADA ANC", cell(col::Tipo, vica));
    EXPECT_EQ("Tanque", cell(col::Nome, vica));
    EXPECT_EQ("1", cell(col::EP, vica));
    EXPECT_EQ("s1", cell(col::Senha, vica));
    EXPECT_EQ("SOM", cell(col::Valor, vica));
    EXPECT_EQ("1", cell(col::Param1, vica));
    EXPECT_EQ("2", cell(col::Param2, vica));
    EXPECT_EQ("0", cell(col::Param3, vica));
    EXPECT_EQ("100", cell(col::Param4, vica));
    EXPECT_EQ("5", cell(col::ALMin, vica));
    EXPECT_EQ("6", cell(col::ALMax, vica));
    EXPECT_EQ("m", cell(col::Unid, vica));

    // I/O 2 had "antigo" in Nome beforehand, but its empty stored Local overwrites it, while its
    // non-empty Tipo replaces the block's type.
    EXPECT_EQ("SAIDA DIGP", cell(col::Tipo, vica + 1));
    EXPECT_EQ("", cell(col::Nome, vica + 1));
    EXPECT_EQ("0", cell(col::EP, vica + 1));
    // I/O 3 was stored twice, and "segundo", stored last, is the value that lands.
    EXPECT_EQ("segundo", cell(col::Nome, vica + 2));
    // The row with no Ns left I/O 4 untouched.
    EXPECT_EQ("", cell(col::Nome, vica + 3));

    // A digital input keeps the switch-on time and date its running total depends on.
    EXPECT_EQ("Bomba", cell(col::Nome, sela));
    // The stored "10:00:00" and "01/01/2026" do not replace what the digital input already holds,
    // while Nome and Unid are copied as usual.
    EXPECT_EQ("08:00:00", cell(col::Param3, sela));
    EXPECT_EQ("02/03/2026", cell(col::Param4, sela));
    EXPECT_EQ("h", cell(col::Unid, sela));
    EXPECT_EQ("Bomba", cell(col::Nome, selaAgain)) << "every matching row, not only the first";
    EXPECT_EQ("h", cell(col::Unid, selaAgain));
}

// The flag is lowered on the first call and raised on the second, and the table is empty both
// times. Only after a block with the stored serial exists does the apply succeed.
TEST_F(StoredSettings, WaitsForRowsAndForItsFlag) {
    store({"0004240", "1", "", "Tanque", true, "", "", ""});
    EXPECT_FALSE(applyStoredSettings(table, bd.table())) << "flag lowered";
    EXPECT_FALSE(apply()) << "no row in use";
    EXPECT_TRUE(table.Timer_Carrega_Banco_Enabled) << "stays raised until rows exist";
    addBlock("0004240", 11);
    EXPECT_TRUE(applyStoredSettings(table, bd.table()));
    // Row 0 is I/O 1 because this block is the only one in the table.
    EXPECT_EQ("Tanque", cell(col::Nome, 0));
}
