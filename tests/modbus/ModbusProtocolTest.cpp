// The Modbus map and the framing without a socket: hostile frames, every exception, the image
// copied from the point table and the units kept in the database.
#include "modbus/ModbusProtocol.h"
#include "modbus/ModbusImage.h"
#include "modbus/ModbusSettings.h"
#include "modbus/ModbusUnits.h"

#include "core/Database.h"
#include "points/PointTable.h"
#include "support/DataFolder.h"
#include "support/PointRows.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace telvara::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An ADU with the length field set from the PDU unless `length` lies.
Bytes adu(std::uint8_t unit, Bytes pdu, int length = -1, std::uint16_t protocol = 0) {
    // The MBAP length counts the unit byte plus the PDU: read(4, 0, 2) is a 5-byte PDU, so length
    // is 6 and the frame is 7 + 5 = 12 bytes.
    const int len = length >= 0 ? length : static_cast<int>(pdu.size()) + 1;
    // The transaction id is always 0x1234, which the fc15 check below reads back.
    Bytes b{0x12,
            0x34,
            static_cast<std::uint8_t>(protocol >> 8),
            static_cast<std::uint8_t>(protocol & 0xFF),
            static_cast<std::uint8_t>(len >> 8),
            static_cast<std::uint8_t>(len & 0xFF),
            unit};
    for (const std::uint8_t byte : pdu) // (insert of an empty range trips GCC 12's bounds check)
        b.push_back(byte);
    return b;
}

// Function code, then a big-endian address and quantity; write function 6 uses the same five-byte
// layout.
Bytes read(std::uint8_t function, int address, int quantity) {
    return {function, static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(quantity >> 8),
            static_cast<std::uint8_t>(quantity & 0xFF)};
}

TEST(ModbusFrame, CutsWholeRequestsAndRefusesHeadersNoClientSends) {
    struct Case {
        const char* name;
        Bytes bytes;
        FrameCut::State state;
        int length;
    };
    // The stray byte after a whole request must not change the cut length of 12.
    Bytes longer = adu(1, read(4, 0, 2));
    longer.push_back(0x99); // the start of the next request
    // For an incomplete frame whose header is whole, length is the total size the header
    // announces: 6 + 40 = 46; before a whole header, and for malformed frames, it is 0.
    const Case cases[] = {
        {"nothing yet", {}, FrameCut::Incomplete, 0},
        {"half a header", {0x00, 0x01, 0x00}, FrameCut::Incomplete, 0},
        {"whole read", adu(1, read(4, 0, 2)), FrameCut::Complete, 12},
        {"next request follows", longer, FrameCut::Complete, 12},
        {"length promises more than came", adu(1, read(4, 0, 2), 40), FrameCut::Incomplete, 46},
        {"protocol not Modbus", adu(1, read(4, 0, 2), -1, 1), FrameCut::Malformed, 0},
        {"length without a function", adu(1, {}, 1), FrameCut::Malformed, 0},
        {"length zero", adu(1, {}, 0), FrameCut::Malformed, 0},
        {"length past the largest PDU", adu(1, read(4, 0, 2), 255), FrameCut::Malformed, 0},
        {"length 65535", adu(1, read(4, 0, 2), 65535), FrameCut::Malformed, 0},
    };
    for (const Case& c : cases) {
        const FrameCut cut = cutFrame(c.bytes);
        EXPECT_EQ(c.state, cut.state) << c.name;
        EXPECT_EQ(c.length, cut.length) << c.name;
    }
}

TEST(ModbusFrame, RequestsOutOfBoundsEarnTheirExceptionBeforeAnyPointIsRead) {
    struct Case {
        const char* name;
        Bytes frame;
        std::uint8_t exception;
    };
    // Address 4, quantity 3, one data byte 0x05, whose low bits first are 1, 0, 1; quantity 9
    // would need two data bytes, so a byte count of 1 is a lie.
    Bytes fc15 = {0x0F, 0x00, 0x04, 0x00, 0x03, 0x01, 0x05};
    Bytes fc15BadCount = {0x0F, 0x00, 0x04, 0x00, 0x09, 0x01, 0x05};
    Bytes readLonger = read(1, 0, 4);
    readLonger.push_back(0);
    // The limits tested are 2000 bits and 125 registers per read; single-coil values other than
    // 0xFF00 and 0x0000 are refused.
    const Case cases[] = {
        {"read coils", adu(1, read(1, 0, 4)), 0},
        {"2000 bits", adu(1, read(2, 0, 2000)), 0},
        {"2001 bits", adu(1, read(2, 0, 2001)), mbex::IllegalValue},
        {"no bits", adu(1, read(1, 0, 0)), mbex::IllegalValue},
        {"125 registers", adu(1, read(4, 0, 125)), 0},
        {"126 registers", adu(1, read(4, 0, 126)), mbex::IllegalValue},
        {"holding registers: not in the map", adu(1, read(3, 0, 1)), mbex::IllegalFunction},
        {"write register", adu(1, read(6, 0, 1)), mbex::IllegalFunction},
        {"diagnostics", adu(1, {0x08, 0, 0, 0, 0}), mbex::IllegalFunction},
        {"device id", adu(1, {0x2B, 0x0E, 1, 0}), mbex::IllegalFunction},
        {"exception function code", adu(1, {0x81, 0, 0}), mbex::IllegalFunction},
        {"read one byte short", adu(1, {0x01, 0, 0, 0}), mbex::IllegalValue},
        {"read one byte long", adu(1, readLonger), mbex::IllegalValue},
        {"coil on", adu(1, {0x05, 0, 4, 0xFF, 0x00}), 0},
        {"coil off", adu(1, {0x05, 0, 4, 0x00, 0x00}), 0},
        {"coil 0x1234", adu(1, {0x05, 0, 4, 0x12, 0x34}), mbex::IllegalValue},
        {"three coils", adu(1, fc15), 0},
        {"byte count lies", adu(1, fc15BadCount), mbex::IllegalValue},
        {"coils without data", adu(1, {0x0F, 0, 4, 0, 3, 1}), mbex::IllegalValue},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.exception, parseRequest(c.frame).exception) << c.name;
    // Coil values unpack least significant bit first and the transaction id comes through.
    const ModbusRequest multi = parseRequest(adu(1, fc15)).request;
    EXPECT_EQ((std::vector<bool>{true, false, true}), multi.values);
    EXPECT_EQ(0x1234, multi.transaction);
}

// A VOLK-Sela (unit 1) and a VOLK-Vica (unit 2) as the table has them, a silent Lira (unit 3) and
// a unit whose module is not registered now (4).
class ModbusMap : public ::testing::Test {
protected:
    PointTable table;
    ModbusUnits units;
    std::shared_ptr<const ModbusImage> image;
    ReadData data;

    void SetUp() override {
        // Rows are appended in order: Sela rows 0-7 (I/O 1-4 inputs), Vica rows 8-18, Lira rows
        // 19-21 with event "Desconectado".
        std::vector<PointRow> rows;
        const char* sela[] = {"ON", "OFF", "ON", "ON", "OFF", "ON", "OFF", "OFF"};
        for (int n = 1; n <= 8; ++n)
            rows.push_back({.numero = "0000640",
                            .modelo = "VOLK-Sela",
                            .io = QString::number(n),
                            .stLido = sela[n - 1],
                            .tipo = n <= 4 ? "ENTRADA DIG" : "SAIDA DIG"});
        const char* vica[] = {"ON",   "OFF",  "ON",   "OFF",    "OFF",   "0333",
                              "1000", "0000", "0500", "D/A 01", "D/A 02"};
        const char* tipos[] = {"ENTRADA DIG", "ENTRADA DIG", "SAIDA DIG",   "SAIDA DIG",
                               "SAIDA DIGP",  "ENTRADA ANC", "ENTRADA ANC", "ENTRADA ANV",
                               "ENTRADA ANV", "SAIDA ANC",   "SAIDA ANC"};
        for (int n = 1; n <= 11; ++n)
            rows.push_back({.numero = "0000741",
                            .modelo = "VOLK-Vica",
                            .io = QString::number(n),
                            .stLido = vica[n - 1],
                            .tipo = tipos[n - 1]});
        for (int n = 1; n <= 3; ++n)
            rows.push_back({.numero = "0000812",
                            .modelo = "VOLK-Lira",
                            .io = QString::number(n),
                            .stLido = "OFF",
                            .tipo = n == 1 ? "ENTRADA DIG" : "SAIDA DIG",
                            .evento = "Desconectado"});
        appendRows(table, rows);
        {
            auto lock = table.lock();
            // Channel 1 scaled 0..1000 -> 0..100; channel 2 has no scale yet.
            const int ch1 = 8 + 5;
            for (auto [column, text] : {std::pair{col::Param1, "0"},
                                        {col::Param2, "1000"},
                                        {col::Param3, "0"},
                                        {col::Param4, "100"},
                                        {col::ALMin, "0"},
                                        {col::ALMax, "0"}})
                table.setCell(column, ch1, QString::fromLatin1(text));
        }
        units.set("0000640", 1);
        units.set("0000741", 2);
        units.set("0000812", 3);
        // 0000999 has no rows in the table, which makes unit 4 a unit whose module is not
        // registered now.
        units.set("0000999", 4);
        rebuild();
    }
    // Modules are copied while the table lock is held; the image is then built from the copy after
    // the lock is released.
    void rebuild() {
        std::vector<ModuleImage> modules;
        {
            auto lock = table.lock();
            modules = copyModules(table, nullptr);
        }
        image = makeImage(std::move(modules), units);
    }
    // Parse errors come back without touching the image, and data is cleared before each answer so
    // no earlier read leaks in.
    Answer ask(std::uint8_t unit, Bytes pdu, AnswerPolicy policy = {}) {
        const ParsedRequest p = parseRequest(adu(unit, std::move(pdu)));
        if (p.exception)
            return {p.exception, {}};
        data = {};
        return answerRequest(p.request, *image, policy, data);
    }
    static float floatAt(const ReadData& d, int i, bool swapped = false) {
        // Joins two registers into one float, high word first unless swapped, and reinterprets the
        // bits.
        const std::uint32_t hi = swapped ? d.registers[i + 1] : d.registers[i];
        const std::uint32_t lo = swapped ? d.registers[i] : d.registers[i + 1];
        return std::bit_cast<float>((hi << 16) | lo);
    }
};

TEST_F(ModbusMap, EveryKindOfPointReadsAtItsIoNumberMinusOne) {
    // Discrete inputs: the Sela's I/O 1-4 at 0-3, its outputs at 4-7 as coils.
    ASSERT_EQ(0, ask(1, read(2, 0, 4)).exception);
    // The Sela's read states "ON OFF ON ON" for I/O 1-4 give 1, 0, 1, 1.
    EXPECT_EQ(
        (std::array<std::uint8_t, 4>{1, 0, 1, 1}),
        (std::array<std::uint8_t, 4>{data.bits[0], data.bits[1], data.bits[2], data.bits[3]}));
    // Coil addresses 4-7 are I/O 5-8, read as "OFF ON OFF OFF".
    ASSERT_EQ(0, ask(1, read(1, 4, 4)).exception);
    EXPECT_EQ(0, data.bits[0]);
    EXPECT_EQ(1, data.bits[1]);
    // The Vica: inputs 0-1, outputs (pulsed one included) 2-4.
    ASSERT_EQ(0, ask(2, read(2, 0, 2)).exception);
    EXPECT_EQ(1, data.bits[0]);
    ASSERT_EQ(0, ask(2, read(1, 2, 3)).exception);
    EXPECT_EQ(1, data.bits[0]);
    // Its analog inputs: scaled floats from 0, raw from 100.
    ASSERT_EQ(0, ask(2, read(4, 0, 8)).exception);
    EXPECT_FLOAT_EQ(33.3f, floatAt(data, 0));
    EXPECT_TRUE(std::isnan(floatAt(data, 2))) << "a channel without its scale";
    ASSERT_EQ(0, ask(2, read(4, 0, 2), {.swappedFloats = true}).exception);
    EXPECT_FLOAT_EQ(33.3f, floatAt(data, 0, true));
    ASSERT_EQ(0, ask(2, read(4, 100, 4)).exception);
    EXPECT_EQ((std::array<std::uint16_t, 4>{333, 1000, 0, 500}),
              (std::array<std::uint16_t, 4>{data.registers[0], data.registers[1], data.registers[2],
                                            data.registers[3]}));
}

TEST_F(ModbusMap, ReadsAndWritesOutsideTheMapAndSilentModulesGetTheirExceptions) {
    struct Case {
        const char* name;
        std::uint8_t unit;
        Bytes pdu;
        bool writes;
        std::uint8_t exception;
    };
    // Unit 9 has no module at all (0x0A, path), unlike a silent or unregistered module (0x0B,
    // target); address 3 quantity 2 spans the Sela's I/O 4 input and I/O 5 output; 4 * 247 - 1
    // plus two registers passes the last status register.
    const Case cases[] = {
        {"input past the inputs", 1, read(2, 0, 5), false, mbex::IllegalAddress},
        {"coil at an input's address", 1, read(1, 0, 1), false, mbex::IllegalAddress},
        {"coil past the block", 1, read(1, 7, 2), false, mbex::IllegalAddress},
        {"registers of a module without analog inputs", 1, read(4, 0, 1), false,
         mbex::IllegalAddress},
        {"float past the channels", 2, read(4, 7, 2), false, mbex::IllegalAddress},
        {"between floats and raw", 2, read(4, 8, 1), false, mbex::IllegalAddress},
        {"across floats and raw", 2, read(4, 0, 104), false, mbex::IllegalAddress},
        {"raw past the channels", 2, read(4, 103, 2), false, mbex::IllegalAddress},
        {"address 65535", 2, read(2, 65535, 1), false, mbex::IllegalAddress},
        {"silent module", 3, read(2, 0, 1), false, mbex::GatewayTarget},
        {"module not registered now", 4, read(2, 0, 1), false, mbex::GatewayTarget},
        {"unit of no module", 9, read(2, 0, 1), false, mbex::GatewayPath},
        {"write with writes off", 1, {0x05, 0, 4, 0xFF, 0}, false, mbex::IllegalFunction},
        {"write to an input", 1, {0x05, 0, 0, 0xFF, 0}, true, mbex::IllegalAddress},
        {"writes across input and output", 1, {0x0F, 0, 3, 0, 2, 1, 3}, true, mbex::IllegalAddress},
        {"write to a silent module", 3, {0x05, 0, 1, 0xFF, 0}, true, mbex::GatewayTarget},
        {"write to the status block", 0, {0x05, 0, 0, 0xFF, 0}, true, mbex::IllegalFunction},
        {"coils of the status block", 255, read(1, 0, 1), false, mbex::IllegalFunction},
        {"status past unit 247", 0, read(4, 4 * 247 - 1, 2), false, mbex::IllegalAddress},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.exception, ask(c.unit, c.pdu, {.writes = c.writes}).exception) << c.name;

    // Addresses 4-6 with data 0x05 come back under their I/O numbers 5-7 (address + 1) as on, off,
    // on.
    const Answer w = ask(1, {0x0F, 0, 4, 0, 3, 1, 5}, {.writes = true});
    EXPECT_EQ(0, w.exception);
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{5, true}, {6, false}, {7, true}}), w.coils);
}

TEST_F(ModbusMap, ModuleBeforeItsFirstStatusAnswersAsNotConnected) {
    auto lock = table.lock();
    // A read state of "-" on the Vica's I/O 6 row is enough for its whole unit to answer 0x0B.
    table.setCell(col::StLido, 8 + 5, QStringLiteral("-"));
    lock.unlock();
    rebuild();
    EXPECT_EQ(mbex::GatewayTarget, ask(2, read(2, 0, 1)).exception);
}

TEST_F(ModbusMap, StatusBlockSaysEveryUnitsConnectionAtUnitZeroAnd255) {
    for (std::uint8_t unit : {0, 255}) {
        // Unit 0 and unit 255 give the same block: four registers per unit, unit 3 at 8-11 and
        // unit 4 at 12-15.
        ASSERT_EQ(0, ask(unit, read(4, 0, 16)).exception);
        // unit, connected, age (no health figures: unknown), availability in tenths of a per cent
        EXPECT_EQ(1, data.registers[0]);
        EXPECT_EQ(1, data.registers[1]);
        // 0xFFFF is an unknown age, and 1000 is 100.0 % availability.
        EXPECT_EQ(0xFFFF, data.registers[2]);
        EXPECT_EQ(1000, data.registers[3]);
        EXPECT_EQ(3, data.registers[8]);
        EXPECT_EQ(0, data.registers[9]) << "the silent Lira";
        EXPECT_EQ(4, data.registers[12]);
        EXPECT_EQ(0, data.registers[13]);
        EXPECT_EQ(0, data.registers[15]) << "no availability for a module not registered";
        ASSERT_EQ(0, ask(unit, read(2, 0, 5)).exception);
        // Discrete inputs give the connected flags: units 1 and 2 yes, the silent Lira, the
        // unregistered unit and a fifth slot no.
        EXPECT_EQ((std::array<std::uint8_t, 5>{1, 1, 0, 0, 0}),
                  (std::array<std::uint8_t, 5>{data.bits[0], data.bits[1], data.bits[2],
                                               data.bits[3], data.bits[4]}));
    }
}

TEST(ModbusSettingsText, ClientListsAndTheirChecks) {
    QString problem;
    const auto n = parseClientNetworks(QStringLiteral("10.0.0.0/24, 192.168.1.5"), &problem);
    ASSERT_TRUE(n);
    ModbusSettings s;
    s.clients = *n;
    // The text form drops the space after the comma.
    EXPECT_EQ(QStringLiteral("10.0.0.0/24,192.168.1.5"), s.clientsText());
    EXPECT_TRUE(s.allows(*parseIPv4(QStringLiteral("10.0.0.77"))));
    EXPECT_TRUE(s.allows(*parseIPv4(QStringLiteral("192.168.1.5"))));
    EXPECT_FALSE(s.allows(*parseIPv4(QStringLiteral("10.0.1.1"))));
    EXPECT_FALSE(s.allows(*parseIPv4(QStringLiteral("127.0.0.1"))));
    // Default settings, with no client list, allow any address.
    EXPECT_TRUE(ModbusSettings().allows(*parseIPv4(QStringLiteral("127.0.0.1"))));
    for (const char* bad : {"10.0.0.0/33", "10.0.0", "host.local", "10.0.0.0/-1", "::1"})
        EXPECT_FALSE(parseClientNetworks(QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(parseClientNetworks(QStringLiteral("0.0.0.0/0"))->front().contains(1234));
}

TEST(ModbusUnitsStore, LowestFreeUnitAtFirstRegistrationKeptInTheFile) {
    DataFolder data;
    data.configure();
    {
        Database db(data.database());
        ModbusUnits units = ModbusUnitsStore::load(db);
        // Each first registration takes the lowest free unit, and a repeated one keeps its unit.
        EXPECT_EQ(1, ModbusUnitsStore::assign(db, units, "0000741"));
        EXPECT_EQ(2, ModbusUnitsStore::assign(db, units, "0000640"));
        EXPECT_EQ(1, ModbusUnitsStore::assign(db, units, "0000741")) << "kept";
        QString holder;
        // Moving onto a unit that another module holds fails and names the holder.
        EXPECT_FALSE(ModbusUnitsStore::move(db, "0000812", 2, &holder));
        EXPECT_EQ(QStringLiteral("0000640"), holder);
        EXPECT_TRUE(ModbusUnitsStore::move(db, "0000741", 7));
    }
    Database db(data.database());
    ModbusUnits units = ModbusUnitsStore::load(db);
    // Reopening the database shows that the assignments and the move were stored.
    EXPECT_EQ(7, units.unitOf("0000741"));
    EXPECT_EQ(2, units.unitOf("0000640"));
    // The move to 7 freed unit 1, so the next new module takes it.
    EXPECT_EQ(1, ModbusUnitsStore::assign(db, units, "0000812")) << "the lowest free again";
}

TEST(ModbusFloat, WordOrder) {
    // 1.0f is 0x3F800000: the high word 0x3F80 comes first unless the words are swapped.
    const auto normal = floatRegisters(1.0f, false);
    EXPECT_EQ(0x3F80, normal.first);
    EXPECT_EQ(0x0000, normal.second);
    const auto swapped = floatRegisters(1.0f, true);
    EXPECT_EQ(0x0000, swapped.first);
    EXPECT_EQ(0x3F80, swapped.second);
}

} // namespace
} // namespace telvara::test
