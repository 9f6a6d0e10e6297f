#pragma once

#include <filesystem>
#include <thread>

namespace telvara::test {

// Threads of this process. A sanitizer starts a helper thread of its own with the process's
// first thread, so one thread comes and goes before the first count is taken.
inline int threadCount() {
    static const bool helperStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)helperStarted;
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

} // namespace telvara::test
