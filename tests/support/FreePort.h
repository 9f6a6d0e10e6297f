#pragma once

#include "net/NetError.h"
#include "net/TcpServer.h"

#include <cstdint>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace telvara::test {

// A port nobody listens on right now. Taken below the range the system gives outgoing
// connections, so that a client socket of a test running beside this one cannot take it before
// it is used.
inline std::uint16_t freePort() {
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(20000 + pick() % 12000);
        try {
            net::TcpServer probe({});
            probe.start(port);
            return port;
        } catch (const net::NetError&) {
        }
    }
    throw std::runtime_error("no free port found");
}

} // namespace telvara::test
