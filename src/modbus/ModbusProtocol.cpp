/*
 * Cuts Modbus TCP frames out of a byte stream, parses requests and answers them from a
 * ModbusImage. cutFrame reads the MBAP header to tell how many bytes a frame needs. parseRequest
 * checks the PDU of functions 01, 02, 04, 05 and 0F. answerRequest sends the request either to the
 * status units or to one module's unit and fills the caller's ReadData, or lists the coil writes
 * to make. Point addresses within a module are the I/O number minus one, and write functions are
 * refused unless the policy allows writes.
 */
#include "modbus/ModbusProtocol.h"

#include <algorithm>
#include <bit>

namespace telvara {

namespace {

// Big-endian, as Modbus sends words: bytes 0x01 0x02 give 0x0102.
std::uint16_t word(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The decoded fields are kept alongside the exception code.
ParsedRequest failed(ModbusRequest r, std::uint8_t exception) {
    return {std::move(r), exception};
}

bool isStatusUnit(int unit) {
    return unit == kStatusUnit || unit == kStatusUnitAlt;
}

// [address, address + quantity) within [first, first + count).
bool within(int address, int quantity, int first, int count) {
    return address >= first && address + quantity <= first + count;
}

// On a status unit, function 02 gives one connected bit per unit and function 04 gives
// kStatusRegisters registers per unit. Any other function is illegal.
Answer statusAnswer(const ModbusRequest& r, const ModbusImage& image, ReadData& data) {
    const int a = r.address, q = r.quantity;
    if (r.function == 0x02) {
        // The connected flag of unit u at address u - 1.
        if (!within(a, q, 0, kLastUnit))
            return {mbex::IllegalAddress, {}};
        for (int i = 0; i < q; ++i) {
            // Address a+i reports unit a+i+1; a unit missing from the image, absent or not
            // connected reads 0.
            const UnitImage* u = image.unit(a + i + 1);
            data.bits[static_cast<std::size_t>(i)] = u && u->present && u->module.connected ? 1 : 0;
        }
        return {};
    }
    if (r.function == 0x04) {
        if (!within(a, q, 0, kLastUnit * kStatusRegisters))
            return {mbex::IllegalAddress, {}};
        for (int i = 0; i < q; ++i) {
            // Each unit takes a run of kStatusRegisters registers, so address kStatusRegisters + 1
            // is field 1 of unit 2.
            const int unit = (a + i) / kStatusRegisters + 1;
            const int field = (a + i) % kStatusRegisters;
            const UnitImage* u = image.unit(unit);
            // A unit missing from the image reads 0 in every field.
            std::uint16_t v = 0;
            if (u) {
                const ModuleImage& m = u->module;
                const bool connected = u->present && m.connected;
                switch (field) {
                case 0:
                    v = static_cast<std::uint16_t>(unit);
                    break;
                case 1:
                    v = connected ? 1 : 0;
                    break;
                case 2:
                    // 0xFFFF means no age: absent, or no frame yet. Real ages are capped one below
                    // that to stay distinct, so 70000 s reads 65534.
                    v = !u->present || m.ageSeconds < 0
                            ? 0xFFFF
                            : static_cast<std::uint16_t>(
                                  std::min<std::int64_t>(m.ageSeconds, 0xFFFE));
                    break;
                default:
                    // Tenths of a per cent.
                    v = u->present ? static_cast<std::uint16_t>(
                                         std::clamp(m.availability * 10.0 + 0.5, 0.0, 1000.0))
                                   : 0;
                }
            }
            data.registers[static_cast<std::size_t>(i)] = v;
        }
        return {};
    }
    return {mbex::IllegalFunction, {}};
}

// Negative starts and ranges past the module's last point fail, as does any point of another kind
// in the range.
bool allOfKind(const ModuleImage& m, int a, int q, ModuleImage::Kind kind) {
    if (a < 0 || a + q > static_cast<int>(m.kinds.size()))
        return false;
    for (int i = a; i < a + q; ++i)
        if (m.kinds[static_cast<std::size_t>(i)] != kind)
            return false;
    return true;
}

} // namespace

FrameCut cutFrame(std::span<const std::uint8_t> bytes) {
    // Too few bytes yet to read the header.
    if (bytes.size() < kMbapHeader)
        return {};
    const std::uint16_t protocol = word(bytes, 2);
    const std::uint16_t length = word(bytes, 4);
    // The length counts the unit and the PDU: at least a function code, at most 253 bytes.
    if (protocol != 0 || length < 2 || length > kMaxAdu - 6)
        return {FrameCut::Malformed, 0};
    // The six bytes up to and including the length field come before what it counts: length 6
    // makes a 12-byte frame.
    const int total = 6 + length;
    if (static_cast<int>(bytes.size()) < total)
        return {FrameCut::Incomplete, total};
    return {FrameCut::Complete, total};
}

ParsedRequest parseRequest(std::span<const std::uint8_t> frame) {
    ModbusRequest r;
    r.transaction = word(frame, 0);
    r.unit = frame[6];
    r.function = frame[7];
    // The PDU starts at the function code, so the address is at pdu[1..2] and the quantity or
    // value at pdu[3..4].
    const std::span<const std::uint8_t> pdu = frame.subspan(7);
    switch (r.function) {
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x05:
        if (pdu.size() != 5)
            return failed(r, mbex::IllegalValue);
        r.address = word(pdu, 1);
        r.quantity = word(pdu, 3);
        if (r.function == 0x05) {
            // FF00 means ON and 0000 means OFF, and any other value is refused. The value field is
            // read into quantity, then turned into the single value, and quantity is set to 1.
            if (r.quantity != 0xFF00 && r.quantity != 0x0000)
                return failed(r, mbex::IllegalValue);
            r.values = {r.quantity == 0xFF00};
            r.quantity = 1;
            return {r, 0};
        }
        if (r.quantity < 1 || r.quantity > (r.function == 0x04 ? kMaxReadRegisters : kMaxReadBits))
            return failed(r, mbex::IllegalValue);
        return {r, 0};
    case 0x0F: {
        if (pdu.size() < 6)
            return failed(r, mbex::IllegalValue);
        r.address = word(pdu, 1);
        r.quantity = word(pdu, 3);
        // The byte count must be quantity rounded up to whole bytes, and the PDU must hold exactly
        // those bytes: 10 coils need 2 bytes and a PDU of 8.
        const std::size_t count = pdu[5];
        if (r.quantity < 1 || r.quantity > kMaxWriteBits ||
            count != (static_cast<std::size_t>(r.quantity) + 7) / 8 || pdu.size() != 6 + count)
            return failed(r, mbex::IllegalValue);
        for (int i = 0; i < r.quantity; ++i)
            r.values.push_back((pdu[6 + static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1);
        return {r, 0};
    }
    default:
        return failed(r, mbex::IllegalFunction);
    }
}

// The float's IEEE bits are split into words, high word first unless swapped: 1.0f (0x3F800000)
// gives 0x3F80, 0x0000, and swapped gives 0x0000, 0x3F80.
std::pair<std::uint16_t, std::uint16_t> floatRegisters(float value, bool swapped) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto high = static_cast<std::uint16_t>(bits >> 16);
    const auto low = static_cast<std::uint16_t>(bits & 0xFFFF);
    return swapped ? std::pair{low, high} : std::pair{high, low};
}

Answer answerRequest(const ModbusRequest& r, const ModbusImage& image, const AnswerPolicy& policy,
                     ReadData& data) {
    // With writes off, any write is refused as an illegal function before the unit is even looked
    // up.
    const bool write = r.function == 0x05 || r.function == 0x0F;
    if (write && !policy.writes)
        return {mbex::IllegalFunction, {}};
    // Status units only answer reads.
    if (isStatusUnit(r.unit))
        return write ? Answer{mbex::IllegalFunction, {}} : statusAnswer(r, image, data);
    const UnitImage* unit = image.unit(r.unit);
    // GatewayPath means the unit is not in the image; GatewayTarget means its module is absent or
    // not connected.
    if (!unit)
        return {mbex::GatewayPath, {}};
    if (!unit->present || !unit->module.connected)
        return {mbex::GatewayTarget, {}};
    const ModuleImage& m = unit->module;
    const int a = r.address, q = r.quantity;
    switch (r.function) {
    case 0x01:
    case 0x02: {
        const auto kind = r.function == 0x01 ? ModuleImage::Kind::Coil : ModuleImage::Kind::Input;
        if (!allOfKind(m, a, q, kind))
            return {mbex::IllegalAddress, {}};
        for (int i = 0; i < q; ++i)
            data.bits[static_cast<std::size_t>(i)] = m.states[static_cast<std::size_t>(a + i)];
        return {};
    }
    case 0x04: {
        const int channels = static_cast<int>(m.raw.size());
        // Registers 0 to 2*channels-1 hold one float per channel in two words: register 3 is the
        // second word of channel 1. A range must lie wholly in this block or in the raw block, or
        // it is refused.
        if (channels > 0 && within(a, q, 0, 2 * channels)) {
            for (int i = 0; i < q; ++i) {
                const int reg = a + i;
                const auto pair = floatRegisters(m.scaled[static_cast<std::size_t>(reg / 2)],
                                                 policy.swappedFloats);
                data.registers[static_cast<std::size_t>(i)] =
                    reg % 2 == 0 ? pair.first : pair.second;
            }
            return {};
        }
        // The raw block starts at kRawRegisters and holds one register per channel.
        if (channels > 0 && within(a, q, kRawRegisters, channels)) {
            for (int i = 0; i < q; ++i)
                data.registers[static_cast<std::size_t>(i)] =
                    m.raw[static_cast<std::size_t>(a + i - kRawRegisters)];
            return {};
        }
        return {mbex::IllegalAddress, {}};
    }
    case 0x05:
    case 0x0F: {
        if (!allOfKind(m, a, q, ModuleImage::Kind::Coil))
            return {mbex::IllegalAddress, {}};
        Answer answer;
        // Coils are listed by I/O number (address + 1) with their values, and nothing is written
        // here.
        for (int i = 0; i < q; ++i)
            answer.coils.emplace_back(a + i + 1, r.values[static_cast<std::size_t>(i)]);
        return answer;
    }
    default:
        return {mbex::IllegalFunction, {}};
    }
}

} // namespace telvara
