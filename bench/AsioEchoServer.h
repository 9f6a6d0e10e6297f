#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace telvara::bench {

// The second baseline: the least an event-driven server can do with a status frame. One thread
// runs an Asio event loop for every connection; every '>' received is answered with a fixed frame
// of the panel's answer size, handed to the kernel at once, the rest written asynchronously.
// Loopback only.
class AsioEchoServer {
public:
    explicit AsioEchoServer(std::string answer);
    ~AsioEchoServer();
    AsioEchoServer(const AsioEchoServer&) = delete;
    AsioEchoServer& operator=(const AsioEchoServer&) = delete;

    // Listens on 127.0.0.1 on a free port and returns it. Throws std::runtime_error.
    std::uint16_t start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace telvara::bench
