/*
 * Unit tests of the steps the link runs on each frame. FrameCollector cuts a frame out of raw
 * bytes, decodeSender and decodeModel read the serial and the model code, and decodeStatus reads
 * inputs, outputs and analog texts for a given model. scaledValue turns a raw analog value into a
 * scaled one. Each decode step reports a failure as a DecodeError with a kind, a position and the
 * text read. The last test checks that a frame too short for the model written in the rows ends
 * the connection.
 */
#include "LinkFixture.h"

#include "link/AnalogScaling.h"
#include "link/FrameCollector.h"
#include "link/StatusDecoder.h"

#include <ostream>

namespace telvara {
// Failed comparisons say which error, where and on what text.
void PrintTo(const DecodeError& e, std::ostream* os) {
    // The kind indexes this array, so the names must follow the order of DecodeError::Kind. The
    // function sits in namespace telvara so googletest finds it by argument-dependent lookup.
    static const char* const kinds[] = {"None", "Short", "NotANumber", "UnknownModel"};
    *os << kinds[e.kind] << " at " << e.position << " '" << e.text.toStdString() << "'";
}
} // namespace telvara

using namespace telvara;
using namespace telvara::test;

namespace {

// The frame that the collector cuts out of these bytes, as the link receives it.
std::optional<StatusFrame> received(const std::string& bytes) {
    // A fresh collector on each call, so no bytes carry over between cases; an empty optional
    // means no complete frame was found.
    FrameCollector collector;
    return collector.feed(bytesOf(bytes));
}

// count is the model's point count, not the size of the array.
std::string onOff(const bool* states, int count) {
    std::string s;
    for (int k = 0; k < count; ++k)
        s += states[k] ? '1' : '0';
    return s;
}

// One NUL character, the value that bytes missing from a cut frame read as.
const QString kZero(QChar(0));

} // namespace

// The serial is the five characters from position 15 plus the model code's last two, and number is
// its value, so 0004212 gives 4212. A '>' inside the serial area ends the frame early, and each
// missing byte reads as NUL. Blanks and signs are refused as NotANumber, whose text is the whole
// serial.
TEST(StatusDecoder, SenderOfEachModelAndOfBrokenFrames) {
    struct Case {
        const char* what;
        std::string bytes;
        QString serial;
        int number;
        DecodeError error;
    };
    using E = DecodeError;
    const std::vector<Case> cases{
        {"Lira", statusFrame("012", "00042"), "0004212", 4212, {}},
        {"Orla", statusFrame("010", "00042"), "0004210", 4210, {}},
        {"Sela", statusFrame("014", "98765"), "9876514", 9876514, {}},
        {"Tove", statusFrame("020", "00042"), "0004220", 4220, {}},
        {"Tove whose output byte reads '>'",
         statusFrame("020", "00042", 0, 0x3E),
         "0004220",
         4220,
         {}},
        {"Unda", statusFrame("030", "00042"), "0004230", 4230, {}},
        {"Vica, read up to position 36", statusFrame("040", "00042"), "0004240", 4240, {}},
        {"a status byte of '>' cuts the serial off",
         statusFrame("012", "00042", 0x3E),
         kZero.repeated(5) + "12",
         0,
         {E::Short, 15, {}}},
        {"cut inside the serial: the '>' is kept, what follows reads as zero bytes",
         StatusFrameBuilder("012").text(15, "00042").withClose(18),
         "000>" + kZero + "12",
         0,
         {E::Short, 19, {}}},
        {"cut before the model digit", "<VOLKST>", "", 0, {E::Short, 9, {}}},
        {"a digit no model has",
         StatusFrameBuilder("052").text(15, "12345").withClose(20),
         "",
         0,
         {E::UnknownModel, 9, "5"}},
        {"letters", statusFrame("012", "12A45"), "12A4512", 0, {E::NotANumber, 15, "12A4512"}},
        {"blanks are not digits",
         statusFrame("012", " 1234"),
         " 123412",
         0,
         {E::NotANumber, 15, " 123412"}},
        {"a sign is not a digit",
         statusFrame("012", "+1234"),
         "+123412",
         0,
         {E::NotANumber, 15, "+123412"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto frame = received(k.bytes);
        ASSERT_TRUE(frame);
        const FrameSender s = decodeSender(*frame);
        EXPECT_EQ(k.serial, s.serial);
        EXPECT_EQ(k.error, s.error);
        // number is compared only when there is no error.
        if (!k.error) {
            EXPECT_EQ(k.number, s.number);
        }
    }
}

// text always holds the three code characters, whether or not a model matches.
TEST(StatusDecoder, ModelCode) {
    struct Case {
        std::string code;
        QString model; // empty: none
        DecodeError::Kind error;
    };
    const std::vector<Case> cases{
        {"012", "VOLK-Lira", DecodeError::None}, {"010", "VOLK-Orla", DecodeError::None},
        {"014", "VOLK-Sela", DecodeError::None}, {"020", "VOLK-Tove", DecodeError::None},
        {"030", "VOLK-Unda", DecodeError::None}, {"040", "VOLK-Vica", DecodeError::None},
        {"019", "", DecodeError::UnknownModel},  {"X12", "", DecodeError::NotANumber},
        {"1 2", "", DecodeError::NotANumber},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        const auto frame = received(StatusFrameBuilder(k.code).withClose(20));
        ASSERT_TRUE(frame);
        const FrameModel m = decodeModel(*frame);
        EXPECT_EQ(QString::fromStdString(k.code), m.text);
        EXPECT_EQ(k.model, m.model ? m.model->name : QString());
        EXPECT_EQ(k.error, m.error.kind);
    }
    const auto cut = received("<VOLKST>");
    ASSERT_TRUE(cut);
    // The same cut frame gives position 8 here but 9 from decodeSender.
    EXPECT_EQ((DecodeError{DecodeError::Short, 8, {}}), decodeModel(*cut).error);
}

// Bits beyond the model's point count are ignored, and in the character part only '1' is ON. A
// Vica raw value that is no number is reported with its position and text, while analogText still
// holds all four.
TEST(StatusDecoder, StatesOfEachModel) {
    struct Case {
        const char* what;
        std::string code;
        std::string bytes;
        std::string inputs, outputs; // '1' ON, '0' OFF, in point order
        QStringList analog;
        DecodeError error;
    };
    using E = DecodeError;
    const std::vector<Case> cases{
        {"Lira", "012", statusFrame("012", "00001", 0x01, 0x02), "1", "01", {}, {}},
        {"Orla", "010", statusFrame("010", "00001", 0x05, 0x09), "101", "1001", {}, {}},
        {"Sela", "014", statusFrame("014", "00001", 0x08, 0x06), "0001", "0110", {}, {}},
        {"bits above the model's points are not read",
         "012",
         statusFrame("012", "00001", 0xFE, 0xFC),
         "0",
         "00",
         {},
         {}},
        {"Tove", "020", statusFrame("020", "00001", 0x02, 0x80), "010", "00000001", {}, {}},
        {"Tove output byte 0x3E",
         "020",
         statusFrame("020", "00001", 0x07, 0x3E),
         "111",
         "01111100",
         {},
         {}},
        {"Unda: only '1' is ON",
         "030",
         statusFrame("030", "00001", 0, 0, "10x0000000002001"),
         "1000000000000001",
         "",
         {},
         {}},
        {"Vica",
         "040",
         statusFrame("040", "00001", 0, 0,
                     "10x11"
                     "0333"
                     "9999"
                     "0000"
                     "0012"),
         "10",
         "011",
         QStringList{"0333", "9999", "0000", "0012"},
         {}},
        {"Vica raw value that is no number",
         "040",
         statusFrame("040", "00001", 0, 0,
                     "00000"
                     "0333"
                     "0000"
                     "0A33"
                     "00-1"),
         "00",
         "000",
         QStringList{"0333", "0000", "0A33", "00-1"},
         {E::NotANumber, 24, "0A33"}},
        {"Lira cut before its output byte",
         "012",
         StatusFrameBuilder("012").withClose(13),
         "",
         "",
         {},
         {E::Short, 14, {}}},
        {"Unda cut inside its inputs",
         "030",
         StatusFrameBuilder("030").withClose(20),
         "",
         "",
         {},
         {E::Short, 21, {}}},
        {"Lira frame read as a Vica",
         "040",
         statusFrame("012", "00001"),
         "",
         "",
         {},
         {E::Short, 21, {}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto frame = received(k.bytes);
        ASSERT_TRUE(frame);
        // std::stoi drops the leading zero, so 012 looks up model 12.
        const ModuleModel* model = modelByCode(std::stoi(k.code));
        ASSERT_TRUE(model);
        const ModuleStatus st = decodeStatus(*frame, *model);
        EXPECT_EQ(k.error, st.error);
        // A short frame leaves no states to compare.
        if (st.error.kind == DecodeError::Short)
            continue;
        EXPECT_EQ(k.inputs, onOff(st.inputs.data(), model->inputCount));
        EXPECT_EQ(k.outputs, onOff(st.outputs.data(), model->outputCount));
        QStringList analog;
        for (int a = 0; a < model->analogCount; ++a)
            analog << st.analogText[static_cast<std::size_t>(a)];
        EXPECT_EQ(k.analog, analog);
        // Numbers are compared only when the frame has no error, since 0A33 has no value.
        for (int a = 0; a < model->analogCount && !k.error; ++a)
            EXPECT_EQ(k.analog[a].toInt(), st.analogValue[static_cast<std::size_t>(a)]);
    }
}

// Settings are raw low, raw high, value low, value high, then the low and high limits. The value
// is a straight line through the two points: raw 600 on 200..1000 mapped to -50..150 gives (600 -
// 200) × 200 / 800 - 50 = 50. Equal raw ends give no value, and a raw span of 4e9 still scales.
// The limits never change the value returned.
TEST(AnalogScaling, Value) {
    struct Case {
        const char* what;
        AnalogSettings s;
        int raw;
        std::optional<double> value;
    };
    const std::vector<Case> cases{
        {"a third of the scale", {0, 1000, 0, 100, 0, 0}, 333, 33.3},
        {"offset scale", {200, 1000, -50, 150, 0, 0}, 600, 50.0},
        {"falling scale", {0, 100, 100, 0, 0, 0}, 25, 75.0},
        {"no scale through one raw value", {500, 500, 0, 100, 0, 0}, 500, {}},
        {"differences beyond 32 bits", {-2000000000, 2000000000, 0, 100, 0, 0}, 0, 50.0},
        {"on the low limit", {0, 100, 0, 100, 40, 0}, 40, 40.0},
        {"below the low limit", {0, 100, 0, 100, 40, 0}, 39, 39.0},
        {"low limit 0 is off", {0, 100, -100, 100, 0, 0}, 0, -100.0},
        {"on the high limit", {0, 100, 0, 100, 0, 60}, 60, 60.0},
        {"above the high limit", {0, 100, 0, 100, 0, 60}, 61, 61.0},
        {"both hold: high wins", {0, 100, 0, 100, 90, 60}, 70, 70.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto value = scaledValue(k.s, k.raw);
        ASSERT_EQ(k.value.has_value(), value.has_value());
        if (!value)
            continue;
        EXPECT_DOUBLE_EQ(*k.value, *value);
    }
}

namespace {
class ShortFrame : public LinkFixture {};
} // namespace

// The rows claim VOLK-Vica, so the Lira frame is decoded as a Vica and is too short; the link
// throws LinkError before writing any state.
TEST_F(ShortFrame, FrameTooShortForTheRegisteredModelEndsTheConnection) {
    auto c = connect();
    const int first = addModule(*c, "012", "00042");
    // Rows that say they hold a model whose frames are longer than the ones that come.
    for (int r = first; r < first + 3; ++r)
        set(col::Modelo, r, "VOLK-Vica");
    set(col::StLido, first, "antes");
    EXPECT_THROW(arrive(*c, statusFrame("012", "00042", 0x01)), LinkError);
    EXPECT_EQ("antes", cell(col::StLido, first)) << "nothing read past the frame's end";
}
