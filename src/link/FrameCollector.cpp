/*
 * Cuts status frames from arrivals by counting positions after an opening '<' until a '>' that is
 * not the model's binary status position, or until position 36.
 */
#include "link/FrameCollector.h"

#include "link/ModuleModels.h"

#include <stdexcept>
#include <string>

namespace telvara {

// The throw is kept out of line so that StatusFrame::at stays small enough to inline.
void StatusFrame::positionOutOfRange(int position) {
    throw std::out_of_range("status frame position " + std::to_string(position) + " outside 0 to " +
                            std::to_string(kMaxFramePosition));
}

std::optional<StatusFrame> FrameCollector::feed(std::span<const std::uint8_t> arrival) {
    std::size_t i = 0;
    if (!open_) {
        if (arrival.empty() || arrival[0] != '<')
            return std::nullopt;
        open_ = true;
        counter_ = 0;
        // Each new frame starts from a cleared state, so bytes from an earlier, longer frame read
        // as zero.
        binaryPosition_ = 0;
        frame_ = StatusFrame{};
        i = 1;
    }
    for (; i < arrival.size(); ++i) {
        const std::uint8_t b = arrival[i];
        // counter_ is raised first, so the first byte after '<' lands at position 1; a frame
        // closes at 36, so the index stays within bytes.
        frame_.bytes[static_cast<std::size_t>(++counter_)] = b;
        if (counter_ == 9) {
            // A model's binary status byte may read '>': there it is a state, not the end.
            const ModuleModel* model = modelByDigit(static_cast<char>(b));
            // An unknown model digit gives 0, which a counter that starts at 1 never equals, so
            // every '>' then ends the frame.
            binaryPosition_ = model ? model->binaryStatusPosition : 0;
        }
        // Example: with a binary status position of 20, a '>' at position 20 is kept as data and
        // collecting goes on.
        if ((b == '>' && counter_ != binaryPosition_) || counter_ == kMaxFramePosition) {
            open_ = false;
            frame_.length = counter_;
            counter_ = 0;
            // Returning here leaves the rest of the arrival unread.
            return frame_;
        }
    }
    return std::nullopt;
}

} // namespace telvara
