#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace telvara::test {

// Polls a condition that another thread or process brings about; false when it does not hold
// within the limit.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace telvara::test
