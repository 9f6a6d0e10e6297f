#pragma once

#include "link/FrameCollector.h"
#include "net/Connection.h"

#include <QString>

#include <optional>

namespace telvara {

// What the link keeps per module connection, beside the connection itself. Used on the network
// thread only (and on the test's thread for in-memory connections).
struct LinkSession : net::Connection::Data {
    FrameCollector collector;
    // The peer address as the table's "IP" column holds it.
    QString peer;
    // The module (its serial number as a number) whose frame came last on this connection.
    // Several modules may share one address (a gateway, the simulator): a module is answered only
    // on the connections whose frames were its own, never on one that has not spoken yet or that
    // speaks for another module.
    std::optional<int> module;
};

// The connection's session, made at first use.
inline LinkSession& linkSession(net::Connection& connection) {
    auto& data = connection.data();
    if (!data) {
        auto s = std::make_unique<LinkSession>();
        s->peer = QString::fromStdString(connection.peerAddress());
        data = std::move(s);
    }
    return static_cast<LinkSession&>(*data);
}

} // namespace telvara
