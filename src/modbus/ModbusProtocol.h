#pragma once

#include "modbus/ModbusImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace telvara {

// Exception codes the server answers with.
namespace mbex {
inline constexpr std::uint8_t IllegalFunction = 0x01;
inline constexpr std::uint8_t IllegalAddress = 0x02;
inline constexpr std::uint8_t IllegalValue = 0x03;
inline constexpr std::uint8_t DeviceFailure = 0x04;
inline constexpr std::uint8_t Busy = 0x06;
inline constexpr std::uint8_t GatewayPath = 0x0A;   // no module has this unit
inline constexpr std::uint8_t GatewayTarget = 0x0B; // the unit's module is not connected
} // namespace mbex

inline constexpr int kMbapHeader = 7; // transaction, protocol, length, unit
inline constexpr int kMaxAdu = 260;   // the header and the largest PDU, 253 bytes
inline constexpr int kMaxReadBits = 2000;
inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxWriteBits = 1968;
// Input registers: the scaled values as floats from 0, the raw values from here.
inline constexpr int kRawRegisters = 100;
// Units that answer with the status block of every module.
inline constexpr int kStatusUnit = 0;
inline constexpr int kStatusUnitAlt = 255;
// Registers per module in the status block: unit, connected, age, availability.
inline constexpr int kStatusRegisters = 4;

// Where the bytes received so far stand: a whole request of `length` bytes at their start, not
// yet one, or a header no Modbus TCP client sends (the stream cannot be followed any further).
struct FrameCut {
    enum State { Incomplete, Complete, Malformed } state = Incomplete;
    int length = 0;
};
FrameCut cutFrame(std::span<const std::uint8_t> bytes);

// One request's fields.
struct ModbusRequest {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::uint8_t function = 0;
    std::uint16_t address = 0;
    std::uint16_t quantity = 0;
    std::vector<bool> values; // the coils a write asks for, in address order
};

// The request in a complete frame, or the exception it earns before any point is looked at:
// 01 for a function the server does not have, 03 for a length or quantity out of bounds.
struct ParsedRequest {
    ModbusRequest request;
    std::uint8_t exception = 0;
};
ParsedRequest parseRequest(std::span<const std::uint8_t> frame);

// The data of a read, laid out from the request's address.
struct ReadData {
    std::array<std::uint8_t, kMaxReadBits> bits{};
    std::array<std::uint16_t, kMaxReadRegisters> registers{};
};

// How the server answers a request it parsed.
struct Answer {
    std::uint8_t exception = 0;
    // A write that passed the map: the outputs (I/O number, state asked) to command.
    std::vector<std::pair<int, bool>> coils;
    bool isWrite() const { return !coils.empty(); }
};

struct AnswerPolicy {
    bool writes = false;
    bool swappedFloats = false;
};

// The answer to a read (data filled into `data`), a write to carry out, or an exception.
Answer answerRequest(const ModbusRequest& request, const ModbusImage& image,
                     const AnswerPolicy& policy, ReadData& data);

// The two registers of a float, high word first unless swapped.
std::pair<std::uint16_t, std::uint16_t> floatRegisters(float value, bool swapped);

} // namespace telvara
