#pragma once

#include "link/LinkContext.h"
#include "net/Connection.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

namespace telvara {

// The module server's handlers: the whole road of one status frame, from the bytes a connection
// received to the point table and the answer frames. Runs on the network thread; works the same
// over real sockets and over in-memory connections.
class LinkEngine {
public:
    explicit LinkEngine(LinkContext ctx)
        : ctx_(ctx) {}

    void IdTCPServer1Connect(net::Connection& connection);
    // One arrival of bytes; processes the status frame they complete, if any (at most one).
    // Returns whether a frame was completed. Throws LinkError when the frame cannot be processed,
    // which ends the connection.
    bool IdTCPServer1Execute(net::Connection& connection, std::span<const std::uint8_t> arrival);
    void IdTCPServer1Exception(net::Connection& connection, const std::exception& error);
    void IdTCPServer1Disconnect(net::Connection& connection);
    // A connection beyond the server's limit was closed at once.
    void connectionRefused(const std::string& peer, std::size_t limit);

    LinkContext& context() { return ctx_; }

private:
    // Marks the caption with the address the module reached us on, once after start and after
    // each reset. Under the point-table lock.
    void markFirstContact(const net::Connection& connection);

    LinkContext ctx_;
};

} // namespace telvara
