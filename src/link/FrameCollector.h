#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace telvara {

inline constexpr int kMaxFramePosition = 36;

// One status frame as received: position n (the opening '<' is position 0) at index n, for n
// from 1 to `length`, the last position received. Positions after it read as zero bytes.
struct StatusFrame {
    std::array<std::uint8_t, kMaxFramePosition + 1> bytes{};
    int length = 0;

    // Throws std::out_of_range for a position outside 0 to 36.
    std::uint8_t at(int position) const {
        if (static_cast<unsigned>(position) >= bytes.size()) [[unlikely]]
            positionOutOfRange(position);
        return bytes[static_cast<std::size_t>(position)];
    }

private:
    [[noreturn]] static void positionOutOfRange(int position);
};

// Cuts status frames out of what a connection receives, one arrival (the bytes one read
// returned) at a time. An arrival that does not begin with '<' while no frame is open is dropped
// whole. After a '<' up to 36 bytes are collected, ending early at (and keeping) a '>'; a frame
// cut between two arrivals goes on with the next one. What follows a finished frame in the same
// arrival is dropped, so one arrival gives at most one frame.
class FrameCollector {
public:
    std::optional<StatusFrame> feed(std::span<const std::uint8_t> arrival);
    // A frame is begun and waits for the rest of its bytes.
    bool collecting() const { return open_; }

private:
    StatusFrame frame_;
    // Positions collected of the open frame.
    int counter_ = 0;
    bool open_ = false;
    // The position of the frame's binary status byte that may read '>', once position 9 is in.
    int binaryPosition_ = 0;
};

} // namespace telvara
