// Feeds arbitrary arrivals to the frame collector and checks every frame it gives against the
// bytes it was given: a frame is the run of bytes right after a '<' that began an arrival while no
// frame was open, ending at the first '>' that is not the model's binary status byte, or after 36
// bytes; at most one frame comes out of one arrival.
//
// Input: a run of arrivals [length][bytes]; an arrival cut short takes what is left.

#include "link/FrameCollector.h"
#include "link/ModuleModels.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "frame collector: %s\n", what);
    std::abort();
}

int binaryPosition(std::uint8_t modelDigit) {
    const telvara::ModuleModel* m = telvara::modelByDigit(static_cast<char>(modelDigit));
    return m ? m->binaryStatusPosition : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    telvara::FrameCollector collector;
    // The bytes of the open frame as the input gave them, '<' excluded.
    std::vector<std::uint8_t> open;
    bool isOpen = false;
    std::size_t i = 0;
    while (i < size) {
        std::size_t len = data[i++];
        if (len > size - i)
            len = size - i;
        const std::uint8_t* arrival = data + i;
        i += len;

        std::size_t from = 0;
        if (!isOpen && len > 0 && arrival[0] == '<') {
            isOpen = true;
            open.clear();
            from = 1;
        }
        const auto frame = collector.feed(std::span(arrival, len));
        if (!isOpen) {
            if (frame)
                broken("a frame from an arrival that did not begin one");
            continue;
        }
        // Where the frame must end in this arrival, if it does.
        bool ends = false;
        for (std::size_t k = from; k < len && !ends; ++k) {
            open.push_back(arrival[k]);
            const int pos = static_cast<int>(open.size());
            const int binary = pos >= 9 ? binaryPosition(open[8]) : 0;
            ends = (arrival[k] == '>' && pos != binary) || pos == telvara::kMaxFramePosition;
        }
        if (ends != frame.has_value())
            broken(ends ? "a finished frame not given" : "a frame given before its end");
        if (frame) {
            for (std::size_t p = 0; p < open.size(); ++p)
                if (frame->at(static_cast<int>(p) + 1) != open[p])
                    broken("a frame byte differs from the input");
            for (std::size_t p = open.size() + 1; p < frame->bytes.size(); ++p)
                if (frame->bytes[p] != 0)
                    broken("a position after the end is not zero");
            isOpen = false;
        }
        if (collector.collecting() != isOpen)
            broken("open frame state differs");
    }
    return 0;
}
