#pragma once

#include "net/Connection.h"
#include "net/ConnectionList.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace telvara::net {

// What one server allows its connections.
struct ServerLimits {
    int sendTimeoutMs = 3000;
    // 0: a connection may stay silent for ever.
    int idleTimeoutMs = 60000;
    // Lowered further at start so that the process keeps descriptors for its files.
    std::size_t maxConnections = 512;
    // Bytes queued for one peer and not yet taken by it.
    std::size_t maxQueuedBytes = 64 * 1024;
    // How often the send and idle time-outs are looked at.
    int sweepIntervalMs = 250;
    // The time the idle time-out is measured in; tests move it by hand.
    std::function<std::chrono::steady_clock::time_point()> now{};
};

// TCP server on one network thread (an Asio event loop) for all its connections: it listens on
// all IPv4 addresses, hands every arrival of bytes to onReceive, and writes what the handlers
// queue once they return. A connection ends at the first failed read or write, when a handler
// throws, when the peer does not take our bytes within the send time-out, or when it has
// delivered no frame for the idle time-out; onException is told why (not for a stop), then the
// connection leaves the list and onDisconnect is called. All handlers run on the network thread.
class TcpServer {
public:
    using SteadyClock = std::chrono::steady_clock;

    struct Handlers {
        std::function<void(Connection&)> onConnect;
        // The bytes of one arrival (what one read returned). Returns true when they completed a
        // frame: the idle time-out counts from the last one.
        std::function<bool(Connection&, std::span<const std::uint8_t>)> onReceive;
        std::function<void(Connection&, const std::exception&)> onException;
        std::function<void(Connection&)> onDisconnect;
        // A connection beyond the limit was closed at once (at most one call a second).
        std::function<void(const std::string& peer, std::size_t limit)> onRefused;
    };

    using Limits = ServerLimits;

    explicit TcpServer(Handlers handlers, Limits limits = {});
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Throws NetError when the port cannot be listened on. Port 0 picks a free port (tests). A
    // running server is stopped first, so start() also moves it to another port.
    void start(std::uint16_t port);
    // Closes every connection (onDisconnect, no onException) and ends the network thread. From any
    // thread but the network thread (std::logic_error there). The caller must hold no lock that a
    // handler takes: stop waits for a running handler to return.
    void stop();
    bool running() const;
    // The port actually listened on (after start), else 0.
    std::uint16_t boundPort() const;

    // Applies to the connections accepted from now on.
    void setSendTimeoutMs(int ms);
    // Connections beyond this many are refused; known after start.
    std::size_t connectionLimit() const;

    ConnectionList& connections();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace telvara::net
