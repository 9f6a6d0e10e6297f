#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace telvara::test {

// Polls a condition that another thread or process brings about; false when it does not hold
// within the limit. A look that is itself costly (starting a program, opening a database) takes
// a longer interval.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(5),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

} // namespace telvara::test
