/*
 * Checks how the link files a newly heard module into the shared table and how later status frames
 * update its rows. A first frame from an unknown serial appends a block of rows sized by the
 * model's point count and fills every column with its start value. It also updates the caption,
 * leaves three timer flags enabled and sends no answer. Later frames decode the states into StLido
 * and count frames in Rx1; for Vica they also scale analog channels and queue them as readings.
 * Bad serials or model codes throw LinkError and leave the rows of other modules as they were.
 */
#include "LinkFixture.h"

#include "link/ModuleModels.h"

using namespace telvara;
using namespace telvara::test;

namespace {

// Expected block of one model: its code digits, the Modelo text, the row count, the Tipo of each
// row and the StLido every row starts with.
struct ModelCase {
    std::string code;
    QString name;
    int rows;
    QStringList tipos; // one per row
    QString initial;
};

// List of n copies of s; an n of zero or less gives an empty list.
QStringList rep(const QString& s, int n) {
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << s;
    return l;
}

const QString IN = "ENTRADA DIG", OUT = "SAIDA DIG";

// Models in the order the first test registers them; their row counts add up to each Total_disp
// that test checks.
std::vector<ModelCase> modelCases() {
    return {
        {"012", "VOLK-Lira", 3, rep(IN, 1) + rep(OUT, 2), "OFF"},
        {"010", "VOLK-Orla", 7, rep(IN, 3) + rep(OUT, 4), "OFF"},
        {"014", "VOLK-Sela", 8, rep(IN, 4) + rep(OUT, 4), "OFF"},
        {"020", "VOLK-Tove", 11, rep(IN, 3) + rep(OUT, 8), "OFF"},
        {"030", "VOLK-Unda", 16, rep(IN, 16), "OFF"},
        {"040", "VOLK-Vica", 11,
         rep(IN, 2) + rep(OUT, 2) + QStringList{"SAIDA DIGP"} + rep("ENTRADA ANC", 2) +
             rep("ENTRADA ANV", 2) + rep("SAIDA ANC", 2),
         "-"},
    };
}

class Registration : public LinkFixture {};

} // namespace

// The serial digits 00042 stay the same but the model code changes. The table's serial is those
// digits plus the code's last two, for example 0004212 for Lira, so each frame is a new module.
// Blocks therefore start at rows 0, 3, 10, 18, 29 and 45, ending at 56.
TEST_F(Registration, EveryModelGetsItsBlockAfterTheModulesBeforeIt) {
    auto c = connect("10.0.0.7");
    int first = 0;
    for (const auto& m : modelCases()) {
        SCOPED_TRACE(m.name.toStdString());
        const std::string answer = send(*c, statusFrame(m.code, "00042"));
        const QString serial = "00042" + QString::fromStdString(m.code.substr(1));
        ASSERT_EQ(first + m.rows, table.Total_disp);
        for (int n = 1; n <= m.rows; ++n) {
            const int r = first + n - 1;
            EXPECT_EQ(serial, cell(col::Numero, r));
            EXPECT_EQ("10.0.0.7", cell(col::IP, r));
            EXPECT_EQ("5000", cell(col::Porta, r));
            EXPECT_EQ(m.name, cell(col::Modelo, r));
            // IO numbers the points from 1 within the block.
            EXPECT_EQ(QString::number(n), cell(col::IO, r));
            EXPECT_EQ(m.initial, cell(col::StLido, r));
            EXPECT_EQ("", cell(col::StCom, r));
            EXPECT_EQ(m.tipos[n - 1], cell(col::Tipo, r));
            EXPECT_EQ("Conectado", cell(col::Evento, r));
            EXPECT_EQ("0", cell(col::Rx1, r));
            EXPECT_EQ("0", cell(col::Rx2, r));
            EXPECT_EQ("", cell(col::ValorExibido, r));
        }
        // The caption ends with the new Total_disp.
        EXPECT_EQ(kBareCaption + " - 10.0.0.1 - " + QString::number(table.Total_disp),
                  ui.captions.last());
        EXPECT_TRUE(table.Timer_Carrega_Banco_Enabled && table.TimerOut_Enabled &&
                    table.TimerSuperv_Enabled);
        EXPECT_EQ("", table.Num_serie_agora) << "a registration does not name the module";
        EXPECT_EQ("", answer) << "nothing to answer before the module's states were applied";
        first += m.rows;
    }
}

// Row 0 of the Lira block gets 4212 in place of 0004212. The second frame still finds the block,
// since no rows are added and Rx1 counts the frame.
TEST_F(Registration, SerialNumbersCompareAsNumbers) {
    auto c = connect();
    send(*c, statusFrame("012", "00042"));
    set(col::Numero, 0, "4212"); // the same number without its leading zeros
    send(*c, statusFrame("012", "00042"));
    EXPECT_EQ(3, table.Total_disp);
    EXPECT_EQ("1", cell(col::Rx1, 0));
}

TEST_F(Registration, ModuleBeyondRow99IsNeverRegistered) {
    auto c = connect();
    // Seven Unda blocks end at row 111; the table's first empty row is then past the scan.
    for (int k = 0; k < 7; ++k)
        send(*c, statusFrame("030", "1000" + std::to_string(k)));
    // Seven blocks of 16 rows make 112.
    ASSERT_EQ(112, table.Total_disp);
    send(*c, statusFrame("012", "20000"));
    EXPECT_EQ(112, table.Total_disp);
    EXPECT_EQ("", cell(col::Numero, 112));
    // The operator is told, once for each module that does not fit.
    const auto told = [&] {
        return std::count_if(ui.status.begin(), ui.status.end(), [](const QString& s) {
            return s.startsWith("Status: Tabela cheia: módulo ");
        });
    };
    ASSERT_EQ(1, told());
    EXPECT_TRUE(ui.status.last().endsWith("módulo 2000012 (10.0.0.5) não cabe na grade"))
        << ui.status.last().toStdString();
    // A repeated frame from the same module adds no message; a different module does, so the count
    // goes to 2.
    send(*c, statusFrame("012", "20000"));
    send(*c, statusFrame("012", "30000"));
    EXPECT_EQ(2, told());
}

// Each frame throws LinkError. Module 00001's block ends at row 2, so row 3 must stay empty and
// Total_disp must stay 3.
TEST_F(Registration, BadSerialNumbersAreRefusedBeforeAnyRowIsWritten) {
    auto c = connect();
    addModule(*c, "012", "00001");
    struct Case {
        const char* what;
        std::string frame;
    };
    const std::vector<Case> cases{
        {"letters", statusFrame("012", "12A45")},
        {"unknown model digit gives an empty serial",
         StatusFrameBuilder("052").text(15, "12345").withClose(20)},
        {"cut short: zero bytes", StatusFrameBuilder("012").withClose(13)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_THROW(arrive(*c, k.frame), LinkError);
        EXPECT_EQ(3, table.Total_disp);
        EXPECT_EQ("", cell(col::Numero, 3));
    }
    // The table still serves everyone.
    auto other = connect("10.0.0.9");
    addModule(*other, "014", "00002");
    // 3 Lira rows plus 8 Sela rows.
    EXPECT_EQ(11, table.Total_disp);
}

// An unknown but numeric code marks the free row 0 with ERRO_MOD, sets the caption and the three
// timer flags, and still throws. A code that is not a number throws before anything is written.
TEST_F(Registration, BadModelCodesEndTheConnection) {
    struct Case {
        const char* what;
        std::string code;
        bool marked; // ERRO_MOD, caption and the three flags
    };
    const std::vector<Case> cases{
        {"unknown model: the free row is marked", "019", true},
        {"not a number: nothing is written", "X12", false},
    };
    auto c = connect();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Captions and flags are cleared first, so each case shows only what its own frame set.
        ui.captions.clear();
        table.Timer_Carrega_Banco_Enabled = table.TimerOut_Enabled = table.TimerSuperv_Enabled =
            false;
        EXPECT_THROW(arrive(*c, statusFrame(k.code, "12345")), LinkError);
        EXPECT_EQ(0, table.Total_disp);
        EXPECT_EQ(k.marked ? "ERRO_MOD" : "", cell(col::Modelo, 0));
        EXPECT_EQ(k.marked ? QStringList{kBareCaption + " - 10.0.0.1 - 0"} : QStringList{},
                  ui.captions);
        EXPECT_EQ(k.marked, table.Timer_Carrega_Banco_Enabled);
        EXPECT_EQ(k.marked, table.TimerOut_Enabled);
        EXPECT_EQ(k.marked, table.TimerSuperv_Enabled);
        resetTable();
    }
    set(col::Modelo, 0, "ERRO_MOD");
    addModule(*c, "012", "00001");
    EXPECT_EQ("VOLK-Lira", cell(col::Modelo, 0)) << "the next registration overwrites the mark";
}

// Input and output bytes are read lowest bit first, with the outputs following the inputs in the
// block. For example, Orla 0x05 gives inputs ON OFF ON and 0x09 gives outputs ON OFF OFF ON. Unda
// and Vica take their states from the character part, where only '1' is ON. Vica's four raw analog
// texts go into StLido unchanged, and its two analog outputs read D/A 01 and D/A 02.
TEST_F(Registration, StatusDecodingOfEachModel) {
    struct Case {
        std::string code;
        std::uint8_t in, out;
        std::string chars;
        QStringList states; // StLido of the block, in row order
    };
    const std::vector<Case> cases{
        {"012", 0x01, 0x02, "", {"ON", "OFF", "ON"}},
        {"010", 0x05, 0x09, "", {"ON", "OFF", "ON", "ON", "OFF", "OFF", "ON"}},
        {"014", 0x08, 0x06, "", {"OFF", "OFF", "OFF", "ON", "OFF", "ON", "ON", "OFF"}},
        {"020",
         0x02,
         0x80,
         "",
         {"OFF", "ON", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF", "ON"}},
        // Bytes that read differently in the other bit order.
        {"010", 0x01, 0x03, "", {"ON", "OFF", "OFF", "ON", "ON", "OFF", "OFF"}},
        {"014", 0x07, 0x01, "", {"ON", "ON", "ON", "OFF", "ON", "OFF", "OFF", "OFF"}},
        {"020",
         0x01,
         0x03,
         "",
         {"ON", "OFF", "OFF", "ON", "ON", "OFF", "OFF", "OFF", "OFF", "OFF", "OFF"}},
        {"030", 0, 0, "1000000000000001", QStringList{"ON"} + rep("OFF", 14) + QStringList{"ON"}},
        {"040",
         0,
         0,
         "10x1"
         "1"
         "0333"
         "9999"
         "0000"
         "0012",
         {"ON", "OFF", "OFF", "ON", "ON", "0333", "9999", "0000", "0012", "D/A 01", "D/A 02"}},
    };
    auto c = connect();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        const int first = addModule(*c, k.code, "00777", k.in, k.out, k.chars);
        for (int r = 0; r < k.states.size(); ++r)
            EXPECT_EQ(k.states[r], cell(col::StLido, first + r)) << "row " << r;
        // A decoded status frame names its module in Num_serie_agora, unlike a registration, and
        // Rx1 reads 1 after addModule.
        EXPECT_EQ(cell(col::Numero, first), table.Num_serie_agora);
        EXPECT_EQ("1", cell(col::Rx1, first));
        resetTable();
    }
}

// Orla output byte 0x01 reads output 1 (row first + 3) ON. StCom is copied from the read outputs
// only at registration, so an operator's ON on output 2 survives a later frame that still reads it
// OFF.
TEST_F(Registration, StComStartsAsTheReadStateOfOutputsAndIsThenLeftAlone) {
    auto c = connect();
    const int first = addModule(*c, "010", "00001", 0x00, 0x01);
    EXPECT_EQ("ON", cell(col::StCom, first + 3));
    EXPECT_EQ("OFF", cell(col::StCom, first + 4));
    set(col::StCom, first + 4, "ON"); // operator command
    send(*c, statusFrame("010", "00001", 0, 0x01));
    EXPECT_EQ("ON", cell(col::StCom, first + 4));
}

// Rx1 starts at 0 at registration and counts each later frame; the 100th wraps row 0 back to 0
// while row 2 reads 100.
TEST_F(Registration, FrameCounterRunsToNinetyNineThenWraps) {
    auto c = connect();
    send(*c, statusFrame("012", "00001")); // registers
    for (int k = 1; k <= 99; ++k)
        send(*c, statusFrame("012", "00001"));
    EXPECT_EQ("99", cell(col::Rx1, 0));
    EXPECT_EQ("99", cell(col::Rx1, 2));
    send(*c, statusFrame("012", "00001"));
    EXPECT_EQ("0", cell(col::Rx1, 0));
    EXPECT_EQ("100", cell(col::Rx1, 2)) << "copies catch up with their own frame";
}

namespace {

// Registers a Vica on its own connection; channel k, from 1 to 4, lives at row first + 4 + k,
// after 2 inputs, 2 outputs and the pulse output.
class Analog : public LinkFixture {
protected:
    std::shared_ptr<MemoryConnection> c = connect();
    int first = 0;

    // Parameters of channel k: Param1..Param4, ALMin, ALMax.
    void params(int k, const QStringList& p) {
        // Nome is set too, so readings can be matched to their channel.
        for (int i = 0; i < p.size(); ++i)
            set(col::Param1 + i, first + 4 + k, p[i]);
        set(col::Nome, first + 4 + k, QString("Tanque %1").arg(k));
    }
    // Five state characters, all '0', then the four 4-digit raw values.
    void frame(const std::string& analog16) {
        send(*c, statusFrame("040", "00099", 0, 0, "00000" + analog16));
    }
    const QString& shown(int k) { return cell(col::ValorExibido, first + 4 + k); }
    const QString& evento(int k) { return cell(col::Evento, first + 4 + k); }
};

} // namespace

// The link scales and hands each reading to the alarm rules; it raises no pop-up, sound or event
// and leaves "Evento" to them, whatever the limits say.
TEST_F(Analog, ScalesAndHandsTheReadingsToTheAlarmRules) {
    first = addModule(*c, "040", "00099");
    {
        // Readings queued by the registration are taken under the table lock, so only this frame's
        // readings are counted below.
        auto lock = table.lock();
        table.takeAnalogReadings();
    }
    params(1, {"0", "1000", "0", "100", "40", "0"}); // 33,30 is below 40
    params(3, {"0", "100", "0", "100", "0", "50"});  // 90 is above 50
    frame("0333000000900000");
    // Computed as (333 - 0) × (100 - 0) / (1000 - 0) + 0 = 33.3, shown with a comma and two
    // decimals.
    EXPECT_EQ("33,30", shown(1));
    EXPECT_EQ("90,00", shown(3));
    EXPECT_TRUE(ui.alarms.isEmpty());
    EXPECT_EQ(0, ui.count("TocarSom"));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ("Conectado", evento(1));
    EXPECT_EQ("Conectado", evento(3));
    std::deque<AnalogReading> readings;
    {
        auto lock = table.lock();
        readings = table.takeAnalogReadings();
    }
    ASSERT_EQ(2u, readings.size()) << "only the channels that can be scaled";
    // The serial is 00099 plus the code's last two digits, 40. io is the row's 1-based place in
    // the block, so channel 1 at row first + 5 has io 6.
    EXPECT_EQ("0009940", readings[0].serial);
    EXPECT_EQ("10.0.0.5", readings[0].ip);
    EXPECT_EQ("6", readings[0].io);
    EXPECT_EQ("Tanque 1", readings[0].nome);
    EXPECT_DOUBLE_EQ(33.3, readings[0].value);
    EXPECT_EQ(40, readings[0].alMin);
    EXPECT_EQ(0, readings[0].alMax);
    EXPECT_EQ(1, readings[0].channel);
    EXPECT_EQ("8", readings[1].io);
    EXPECT_EQ(90, readings[1].value);
    EXPECT_EQ(50, readings[1].alMax);
    EXPECT_EQ(3, readings[1].channel);
}

// None of these parameter sets can be scaled. The shown value stays as it was, no alarm is raised
// and the connection stays up.
TEST_F(Analog, ChannelsThatCannotBeScaledAreLeftAsTheyAre) {
    first = addModule(*c, "040", "00099");
    const std::vector<QStringList> cases{
        {"0", "1000", "", "100", "0", "0"},    // empty parameter
        {"500", "500", "0", "100", "0", "0"},  // no scale through one raw value
        {"0", "1000", "0", "1OO", "0", "0"},   // operator typo
        {"0", "1000", "0", "100", "5 0", "0"}, // not an integer
    };
    for (const auto& p : cases) {
        SCOPED_TRACE(p.join(',').toStdString());
        set(col::ValorExibido, first + 5, "antes");
        params(1, p);
        frame("0333000000000000");
        EXPECT_EQ("antes", shown(1));
        EXPECT_TRUE(ui.alarms.isEmpty());
        EXPECT_TRUE(c->connected());
    }
}

// A raw value that is no number fails the whole frame before any channel is scaled. Channel 1
// keeps its old shown value, although 33,30 would be below its low limit.
TEST_F(Analog, NonNumericRawValueEndsTheConnectionBeforeAnyChannelIsProcessed) {
    first = addModule(*c, "040", "00099");
    params(1, {"0", "1000", "0", "100", "40", "0"}); // channel 1 would be in alarm
    set(col::ValorExibido, first + 5, "antes");
    EXPECT_THROW(arrive(*c, statusFrame("040", "00099", 0, 0,
                                        "00000"
                                        "0333"
                                        "0000"
                                        "0A33"
                                        "0000")),
                 LinkError);
    EXPECT_EQ("antes", shown(1));
    EXPECT_EQ("Conectado", evento(1));
    EXPECT_TRUE(ui.alarms.isEmpty());
    EXPECT_TRUE(events().empty());
}
