/*
 * Opens an outgoing IPv4 TCP connection whose connect time is bounded, and wraps the socket in a
 * TcpConnection. The host is taken as dotted text or resolved with getaddrinfo, the socket is made
 * non-blocking, and a pending connect is awaited with poll until the deadline, after which
 * SO_ERROR tells how it ended. Each failure once the socket exists closes it before throwing
 * NetError.
 */
#include "net/SocketApi.h"
#include "net/TcpConnection.h"
#include "net/TcpServer.h"

#include <chrono>

namespace telvara::net {

namespace {

in_addr resolveIPv4(const std::string& host) {
    in_addr address{};
    // inet_pton returns 1 only for valid dotted text, which then needs no lookup.
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        throw NetError("Host not found: " + host);
    // Only the first address found is used.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

} // namespace

std::unique_ptr<Connection> connectTcp(const std::string& host, std::uint16_t port, int timeoutMs,
                                       int sendTimeoutMs) {
    sys::initialise();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = resolveIPv4(host);
    a.sin_port = htons(port);

    const sys::Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == sys::kInvalidSocket)
        throw NetError("Could not create socket: " + sys::errorText(sys::lastError()));
    // Closes the socket and throws, never returning, so each call below acts as an early exit.
    const auto failWith = [s](const std::string& message) {
        sys::closeSocket(s);
        throw NetError(message);
    };
    const std::string target = host + ":" + std::to_string(port);
    if (!sys::setNonBlocking(s))
        failWith("Could not connect to " + target + ": " + sys::errorText(sys::lastError()));

    if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        int e = sys::lastError();
        // An interrupted connect goes on in the background, so it is awaited like one in progress.
        if (!sys::connectInProgress(e) && !sys::interrupted(e))
            failWith("Could not connect to " + target + ": " + sys::errorText(e));
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The remaining time is recomputed each round, so a poll restarted after a signal
            // still ends at the first deadline: with timeoutMs 3000 and a signal at 1200 ms, the
            // next poll gets 1800 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{};
            p.fd = s;
            p.events = POLLOUT;
            // A deadline already passed becomes 0, so poll only checks the current state and
            // returns at once.
            const int r = sys::pollSockets(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (r > 0)
                break;
            if (r == 0)
                failWith("Connect timed out: " + target);
            e = sys::lastError();
            if (!sys::interrupted(e))
                failWith("Could not connect to " + target + ": " + sys::errorText(e));
        }
        // POLLOUT only says the attempt has ended; SO_ERROR holds whether it failed, for example
        // when the connection was refused.
        int error = 0;
        socklen_t n = sizeof error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &n);
        if (error != 0)
            failWith("Could not connect to " + target + ": " + sys::errorText(error));
    }
    return std::make_unique<TcpConnection>(s, sendTimeoutMs);
}

} // namespace telvara::net
