/*
 * Tests the simulated field module against the bytes the panel exchanges with it. Several models'
 * status frames are compared byte for byte and then reread the way the panel reads them. Each kind
 * of command frame is applied and judged by its result kind and the outputs it leaves behind.
 * Pulses are ended by tick at their exact length, and the frame splitter is fed a noisy byte
 * stream. Each table is walked under SCOPED_TRACE so that a failure names its model and case.
 */
#include "SimModule.h"
#include "CommandFrameSplitter.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace telvara::modsim;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
using Kind = SimModule::CommandResult::Kind;

namespace {

// The explicit size keeps embedded zero bytes, such as the "\x00" of the Sela frame; building from
// a bare C string would stop at the first zero.
QByteArray bytes(std::string_view s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Throws on an unknown model name, so a mistyped case fails loudly instead of dereferencing null.
// Command tables rely on the default serial, which is why their frames end in "00042>".
SimModule makeModule(const char* model, const char* serial = "00042") {
    const SimModel* m = findSimModel(model);
    if (!m)
        throw std::invalid_argument(model);
    return SimModule(*m, serial);
}

// Character i of bits sets output i; only the model's own count of outputs is read.
void setOutputs(SimModule& m, const QString& bits) {
    for (int i = 0; i < m.model().outputs; ++i)
        m.setOutput(i, bits[i] == '1');
}

// The panel's side of a status frame: '<', then at most 36 bytes up to '>', and the seven-digit
// serial number picked by the model digit at position 9.
struct PanelView {
    // Sized 37 so that the index equals the frame position 1 to 36; index 0 stays unused.
    QByteArray positions; // index = position, 1-36
    QByteArray serial;
};

// Copies positions 1 to 36 up to the first '>'. The model digit at position 9 picks where the five
// serial digits start, and the digits at positions 9 and 10 follow them. Lira "<VOLKMOD012…":
// position 9 is '1', so the serial starts at 15 and reads "12345" then "12". Vica's serial runs
// from 32 to 36, which is why the limit is 36 and its '>' at 37 goes unread.
PanelView readLikePanel(const QByteArray& frame) {
    PanelView v{QByteArray(37, '\0'), {}};
    EXPECT_EQ('<', frame[0]);
    for (int pos = 1; pos <= 36 && pos < frame.size(); ++pos) {
        v.positions[pos] = frame[pos];
        if (frame[pos] == '>')
            break;
    }
    const int first = v.positions[9] == '1'   ? 15
                      : v.positions[9] == '2' ? 19
                      : v.positions[9] == '3' ? 29
                      : v.positions[9] == '4' ? 32
                                              : 0;
    // Any other model digit leaves the serial empty, and the test's serial comparison then fails.
    if (first > 0)
        v.serial = v.positions.mid(first, 5) + v.positions.mid(9, 2);
    return v;
}

struct FrameCase {
    const char* model;
    const char* serial;
    const char* inputs;
    const char* outputs;
    // Only read for models with an analog position; the others send no analog digits.
    std::array<int, 4> analog;
    std::string_view expected;
};

// The expected frames are split into pieces because a hex escape swallows the digits after it:
// "\x01" "0" written as "\x010" would become one escape. Bit i of an input or output byte is
// character i of the case's string. Orla inputs "101" give 0x05 and outputs "1001" give 0x09. Tove
// outputs "10000001" give 0x81. Short serials are zero-padded, so "7" becomes "00007".
const FrameCase kFrames[] = {
    {"VOLK-Lira",
     "12345",
     "1",
     "01",
     {},
     "<VOLKMOD"
     "012"
     "0"
     "\x01"
     "0"
     "\x02"
     "12345>"sv},
    {"VOLK-Orla",
     "7",
     "101",
     "1001",
     {},
     "<VOLKMOD"
     "010"
     "0"
     "\x05"
     "0"
     "\x09"
     "00007>"sv},
    {"VOLK-Sela",
     "99999",
     "0000",
     "0000",
     {},
     "<VOLKMOD"
     "014"
     "0"
     "\x00"
     "0"
     "\x00"
     "99999>"sv},
    {"VOLK-Sela",
     "00001",
     "1111",
     "0110",
     {},
     "<VOLKMOD"
     "014"
     "0"
     "\x0f"
     "0"
     "\x06"
     "00001>"sv},
    {"VOLK-Tove",
     "00042",
     "011",
     "10000001",
     {},
     "<VOLKMOD"
     "020"
     "\x06"
     "\x81"
     "000000"
     "00042>"sv},
    {"VOLK-Unda",
     "31337",
     "1000000000000001",
     "",
     {},
     "<VOLKMOD"
     "030"
     "1000000000000001"
     "00"
     "31337>"sv},
    {"VOLK-Vica",
     "54321",
     "10",
     "011",
     {0, 333, 9999, 42},
     "<VOLKMOD"
     "040"
     "10"
     "01"
     "1"
     "0000"
     "0333"
     "9999"
     "0042"
     "54321>"sv},
};

TEST(SimModuleStatusFrame, EachModelByteExactAndReadableByThePanel) {
    for (const auto& c : kFrames) {
        SCOPED_TRACE(c.model);
        SimModule m = makeModule(c.model, c.serial);
        m.setInputBits(c.inputs);
        setOutputs(m, c.outputs);
        for (int ch = 0; ch < 4; ++ch)
            if (m.model().analogPos > 0)
                m.setAnalog(ch, c.analog[static_cast<std::size_t>(ch)]);
        const QByteArray frame = m.statusFrame();
        // Compared as hex so that unprintable bytes stay readable when the frames differ.
        EXPECT_EQ(bytes(c.expected).toHex(), frame.toHex());

        const PanelView v = readLikePanel(frame);
        EXPECT_EQ(QByteArray(m.model().code.data(), 3), v.positions.mid(8, 3));
        EXPECT_EQ(m.serial().toLatin1() + QByteArray(m.model().code.data() + 1, 2), v.serial);
    }
}

TEST(SimModuleStatusFrame, AnalogValuesAreClampedToFourDigits) {
    SimModule m = makeModule("vica");
    m.setAnalog(0, -5);
    m.setAnalog(1, 12345);
    // Positions 16 to 23 are Vica's channels 0 and 1: -5 is sent as 0000 and 12345 as 9999.
    EXPECT_EQ("00009999", m.statusFrame().mid(16, 8));
}

struct CommandCase {
    const char* what;
    const char* model;
    const char* outputsBefore;
    std::string_view frame;
    Kind kind;
    const char* outputsAfter;
};

// Set 01 frames: "01", "01", a mode digit at position 12 (0 set all, 1 or 2 pulse), a pulse byte
// at 13, four output digits, serial, '>'. Set 02: an action digit (2 on, 3 off, 4 pulse), a
// two-digit output from 01, then five filler zeros or a three-digit time and "00". Set 04: action
// 4 on, 5 off, 6 or 7 pulse, output 01, 02 or 11 (indices 0 to 2), then "0000" or "00" and a
// two-digit time. Orla and Unda take the short idle frame and Tove the long one; the wrong length
// is refused. A frame for another serial is OtherModule and changes nothing.
const CommandCase kCommands[] = {
    // command set 01
    {"set all", "orla", "0011",
     "<VOLKZUW010100"
     "0101"
     "00042>"sv,
     Kind::Applied, "0101"},
    {"set all, two outputs", "lira", "00",
     "<VOLKZUW010100"
     "1000"
     "00042>"sv,
     Kind::Applied, "10"},
    {"pulse tenths", "sela", "0000",
     "<VOLKZUW01011"
     "\x05"
     "0100"
     "00042>"sv,
     Kind::Applied, "0100"},
    {"pulse byte '>'", "orla", "0000",
     "<VOLKZUW01012"
     ">"
     "1000"
     "00042>"sv,
     Kind::Applied, "1000"},
    {"mask past outputs", "lira", "00",
     "<VOLKZUW01011"
     "\x05"
     "0010"
     "00042>"sv,
     Kind::Refused, "00"},
    {"empty mask", "orla", "0000",
     "<VOLKZUW01011"
     "\x05"
     "0000"
     "00042>"sv,
     Kind::Refused, "0000"},
    {"state not a bit", "orla", "0000",
     "<VOLKZUW010100"
     "0120"
     "00042>"sv,
     Kind::Refused, "0000"},
    // command set 02
    {"on", "tove", "00000000",
     "<VOLKZUW02012"
     "05"
     "00000"
     "00042>"sv,
     Kind::Applied, "00001000"},
    {"off", "tove", "10000000",
     "<VOLKZUW02013"
     "01"
     "00000"
     "00042>"sv,
     Kind::Applied, "00000000"},
    {"pulse", "tove", "00000000",
     "<VOLKZUW02014"
     "08"
     "200"
     "00"
     "00042>"sv,
     Kind::Applied, "00000001"},
    {"output 09", "tove", "00000000",
     "<VOLKZUW02012"
     "09"
     "00000"
     "00042>"sv,
     Kind::Refused, "00000000"},
    {"output 00", "tove", "00000000",
     "<VOLKZUW02012"
     "00"
     "00000"
     "00042>"sv,
     Kind::Refused, "00000000"},
    {"filler", "tove", "00000000",
     "<VOLKZUW02012"
     "01"
     "00001"
     "00042>"sv,
     Kind::Refused, "00000000"},
    {"pulse time", "tove", "00000000",
     "<VOLKZUW02014"
     "01"
     "20x"
     "00"
     "00042>"sv,
     Kind::Refused, "00000000"},
    // command set 04
    {"on 11", "vica", "000",
     "<VOLKZUW04004"
     "11"
     "0000"
     "00042>"sv,
     Kind::Applied, "001"},
    {"off 02", "vica", "010",
     "<VOLKZUW04005"
     "02"
     "0000"
     "00042>"sv,
     Kind::Applied, "000"},
    {"pulse", "vica", "000",
     "<VOLKZUW04006"
     "01"
     "00"
     "03"
     "00042>"sv,
     Kind::Applied, "100"},
    {"output 03", "vica", "000",
     "<VOLKZUW04004"
     "03"
     "0000"
     "00042>"sv,
     Kind::Refused, "000"},
    {"pulse filler", "vica", "000",
     "<VOLKZUW04007"
     "01"
     "10"
     "03"
     "00042>"sv,
     Kind::Refused, "000"},
    // idle frames
    {"short idle", "orla", "0100",
     "<VOLKZUW9990000000"
     "00042>"sv,
     Kind::Idle, "0100"},
    {"short idle", "unda", "",
     "<VOLKZUW9990000000"
     "00042>"sv,
     Kind::Idle, ""},
    {"long idle", "tove", "00000000",
     "<VOLKZUW999000000000"
     "00042>"sv,
     Kind::Idle, "00000000"},
    {"short idle to tove", "tove", "00000000",
     "<VOLKZUW9990000000"
     "00042>"sv,
     Kind::Refused, "00000000"},
    {"long idle to orla", "orla", "0000",
     "<VOLKZUW999000000000"
     "00042>"sv,
     Kind::Refused, "0000"},
    // other modules and malformed frames
    {"other serial", "orla", "0000",
     "<VOLKZUW010100"
     "1111"
     "00043>"sv,
     Kind::OtherModule, "0000"},
    {"other serial", "tove", "00000000",
     "<VOLKZUW02012"
     "01"
     "00000"
     "00043>"sv,
     Kind::OtherModule, "00000000"},
    {"header", "orla", "0000",
     "<VOLKXYZ010100"
     "1111"
     "00042>"sv,
     Kind::Refused, "0000"},
    {"too long", "orla", "0000",
     "<VOLKZUW010100"
     "11110"
     "00042>"sv,
     Kind::Refused, "0000"},
    {"too short", "orla", "0000", "<VOLKZUW01010>"sv, Kind::Refused, "0000"},
    {"no '>'", "orla", "0000",
     "<VOLKZUW010100"
     "1111"
     "00042x"sv,
     Kind::Refused, "0000"},
    {"unknown code", "orla", "0000",
     "<VOLKZUW05001"
     "11111"
     "00042>"sv,
     Kind::Refused, "0000"},
    {"set 02 to orla", "orla", "0000",
     "<VOLKZUW02012"
     "01"
     "00000"
     "00042>"sv,
     Kind::Refused, "0000"},
    {"set 01 to tove", "tove", "00000000",
     "<VOLKZUW010100"
     "1111"
     "00042>"sv,
     Kind::Refused, "00000000"},
    {"set 01 to unda", "unda", "",
     "<VOLKZUW010100"
     "1111"
     "00042>"sv,
     Kind::Refused, ""},
};

TEST(SimModuleCommand, EveryKindOfFrame) {
    const auto now = SimModule::Clock::now();
    for (const auto& c : kCommands) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.what);
        SimModule m = makeModule(c.model);
        setOutputs(m, c.outputsBefore);
        const auto r = m.applyCommand(bytes(c.frame), now);
        EXPECT_EQ(c.kind, r.kind) << r.detail.toStdString();
        // Every result explains itself, the applied ones included.
        EXPECT_FALSE(r.detail.isEmpty());
        EXPECT_EQ(QString(c.outputsAfter), m.outputBits());
    }
}

struct PulseCase {
    const char* model;
    std::string_view frame;
    int output;
    std::chrono::milliseconds length;
};

// Set 01 mode 1 counts the pulse byte in tenths (0x05 gives 500 ms) and mode 2 in seconds (0x05
// gives 5000 ms). Set 02 counts its three digits in 25 ms steps: 005 gives 125, 200 gives 5000,
// and 024 gives 600. Set 04 counts 100 ms steps for action 6 (03 gives 300) and seconds for action
// 7 (02 gives 2000).
const PulseCase kPulses[] = {
    {"orla",
     "<VOLKZUW01011"
     "\x05"
     "0100"
     "00042>"sv,
     1, 500ms},
    {"orla",
     "<VOLKZUW01012"
     "\x05"
     "0100"
     "00042>"sv,
     1, 5000ms},
    {"lira",
     "<VOLKZUW01011"
     "\x0a"
     "1000"
     "00042>"sv,
     0, 1000ms},
    {"tove",
     "<VOLKZUW02014"
     "05"
     "005"
     "00"
     "00042>"sv,
     4, 125ms}, // unit C, PC05
    {"tove",
     "<VOLKZUW02014"
     "05"
     "200"
     "00"
     "00042>"sv,
     4, 5000ms}, // unit L, PL05 = 5 x 40
    {"tove",
     "<VOLKZUW02014"
     "07"
     "024"
     "00"
     "00042>"sv,
     6, 600ms}, // PL07: 280 kept in 8 bits
    {"vica",
     "<VOLKZUW04006"
     "11"
     "00"
     "03"
     "00042>"sv,
     2, 300ms}, // PC03
    {"vica",
     "<VOLKZUW04007"
     "01"
     "00"
     "02"
     "00042>"sv,
     0, 2000ms}, // PL02
};

// The end is exact. A tick 1 ms early returns false and leaves the output on; the tick at the end
// returns true, turns the output off and clears its pulse end.
TEST(SimModuleCommand, PulsesEndAfterTheirLength) {
    const auto t0 = SimModule::Clock::now();
    for (const auto& c : kPulses) {
        // Positions 8 to 12 hold the command code and action, for example "02014".
        SCOPED_TRACE(std::string(c.model) + " " + std::string(c.frame.substr(8, 5)));
        SimModule m = makeModule(c.model);
        ASSERT_EQ(Kind::Applied, m.applyCommand(bytes(c.frame), t0).kind);
        EXPECT_TRUE(m.output(c.output));
        ASSERT_TRUE(m.pulseEnd(c.output));
        EXPECT_EQ(t0 + c.length, *m.pulseEnd(c.output));
        EXPECT_FALSE(m.tick(t0 + c.length - 1ms));
        EXPECT_TRUE(m.output(c.output));
        EXPECT_TRUE(m.tick(t0 + c.length));
        EXPECT_FALSE(m.output(c.output));
        EXPECT_FALSE(m.pulseEnd(c.output));
    }
}

// Output 03 is pulsed for 40 steps of 25 ms (1000 ms), then switched on 100 ms later. At 2 s it is
// still on, so the switch dropped the pulse instead of leaving its end to turn the output off.
TEST(SimModuleCommand, SwitchCommandCancelsRunningPulse) {
    const auto t0 = SimModule::Clock::now();
    SimModule m = makeModule("tove");
    ASSERT_EQ(Kind::Applied, m.applyCommand("<VOLKZUW02014"
                                            "03"
                                            "040"
                                            "00"
                                            "00042>",
                                            t0)
                                 .kind);
    ASSERT_EQ(Kind::Applied, m.applyCommand("<VOLKZUW02012"
                                            "03"
                                            "00000"
                                            "00042>",
                                            t0 + 100ms)
                                 .kind);
    m.tick(t0 + 2s);
    EXPECT_TRUE(m.output(2));
}

// A stuck output takes its commands, switch and pulse alike, and keeps reporting its old state;
// the other outputs obey.
TEST(SimModuleCommand, StuckOutputKeepsItsState) {
    const auto t0 = SimModule::Clock::now();
    SimModule m = makeModule("tove");
    // Index 2 is output 03 in the frames below; output 02 (index 1) stays free and must obey.
    m.setStuck(2);
    for (const char* frame : {"<VOLKZUW02012"
                              "03"
                              "00000"
                              "00042>",
                              "<VOLKZUW02014"
                              "03"
                              "040"
                              "00"
                              "00042>"}) {
        EXPECT_EQ(Kind::Applied, m.applyCommand(frame, t0).kind) << frame;
        EXPECT_FALSE(m.output(2)) << frame;
    }
    ASSERT_EQ(Kind::Applied, m.applyCommand("<VOLKZUW02012"
                                            "02"
                                            "00000"
                                            "00042>",
                                            t0)
                                 .kind);
    EXPECT_TRUE(m.output(1));
}

TEST(SimModule, RefusesBadSerialNumbers) {
    const SimModel& orla = *findSimModel("orla");
    // An empty serial, six digits, a letter and a sign are each refused; fewer than five digits
    // are zero-padded, as "12" shows.
    for (const char* bad : {"", "123456", "12a45", "-1"})
        EXPECT_THROW(SimModule(orla, bad), std::invalid_argument) << bad;
    EXPECT_EQ("00012", SimModule(orla, "12").serial());
}

// A '<' starts a frame and a '>' ends it, except that the pulse byte at position 13 may be either
// of them without ending or cutting the frame. A '<' arriving early hands on what came before it
// ("<VOLK"). Bytes outside a frame, CR LF included, are dropped. A frame with no '>' is handed on
// at 40 bytes, so the 41st digit is dropped.
TEST(CommandFrameSplitter, CutsByBracketsNotByLines) {
    const auto stream = bytes("<VOLKZUW010100100000042>"     // no CR LF
                              "<VOLKZUW01011>010000042>\r\n" // pulse byte is '>'
                              "xx\r\n"                       // noise between frames
                              "<VOLKZUW01012<010000042>\r\n" // pulse byte is '<'
                              "<VOLK"                        // cut short by the next '<'
                              "<VOLKZUW9990000000"
                              "00042>\r\n"
                              "<0123456789012345678901234567890123456789"sv);
    const std::vector<QByteArray> expected{
        "<VOLKZUW010100100000042>",
        "<VOLKZUW01011>010000042>",
        "<VOLKZUW01012<010000042>",
        "<VOLK",
        "<VOLKZUW999000000000042>",
        "<012345678901234567890123456789012345678", // 40 bytes: handed on as they are
    };
    CommandFrameSplitter s;
    std::vector<QByteArray> frames;
    // Fed one byte at a time; feed returns a frame only on the byte that completes one.
    for (char b : stream)
        if (auto f = s.feed(b))
            frames.push_back(*f);
    EXPECT_EQ(expected, frames);
}

} // namespace
