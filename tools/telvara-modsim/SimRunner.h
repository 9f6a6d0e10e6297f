#pragma once

#include "SimOptions.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace telvara::modsim {

// Runs the modules of the options, each a TCP client (of one or more connections) on its own
// thread: sends the status frame every interval, obeys the command frames that come back, and
// connects again with a growing back-off when the connection is lost or refused. A fault of the
// options changes that behaviour as its name says.
class SimRunner {
public:
    // Receives whole lines without the line end; called from the module threads, one at a time.
    using Sink = std::function<void(const QString& line)>;

    // `out` gets the JSON lines (--log-json), `err` the messages for people.
    SimRunner(SimOptions options, Sink out, Sink err);
    ~SimRunner();
    SimRunner(const SimRunner&) = delete;
    SimRunner& operator=(const SimRunner&) = delete;

    void start();
    // Ends every module thread and closes its connection; returns once all are joined.
    void stop();

    // Status frames put on the wire: one per connection a frame goes out on.
    std::uint64_t framesSent() const { return framesSent_.load(); }
    std::uint64_t commandsApplied() const { return commandsApplied_.load(); }
    // Connections made, and every byte written on them.
    std::uint64_t connects() const { return connects_.load(); }
    std::uint64_t bytesSent() const { return bytesSent_.load(); }

private:
    void runModule(std::size_t index);
    // Waits, or returns false at once when the runner stops.
    bool pause(std::chrono::steady_clock::duration d);
    void writeLine(const Sink& sink, const QString& line);

    SimOptions options_;
    Sink out_;
    Sink err_;
    std::mutex sinkMutex_;
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
    std::chrono::steady_clock::time_point started_;
    std::atomic<std::uint64_t> framesSent_{0};
    std::atomic<std::uint64_t> commandsApplied_{0};
    std::atomic<std::uint64_t> connects_{0};
    std::atomic<std::uint64_t> bytesSent_{0};
};

} // namespace telvara::modsim
