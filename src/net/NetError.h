#pragma once

#include <stdexcept>
#include <string>

namespace telvara::net {

// A failed socket operation. It ends the connection that raised it. The text is for developers;
// the layers above word what the operator reads from the kind.
class NetError : public std::runtime_error {
public:
    enum class Kind {
        Failed,        // the system refused a socket call
        Closed,        // the peer ended the connection
        SendTimeout,   // the peer did not take our bytes in time
        SendQueueFull, // more answers waiting for the peer than a connection may hold
        Idle,          // no whole frame for too long
        Timeout,       // a connect or lookup not done within its time
        NotFound,      // a host name that does not exist
        AddressInUse,  // another program listens on the port
        AccessDenied,  // the port is reserved to the system
    };

    // limitMs: the time-out that ran out, for Idle, SendTimeout and Timeout; 0 when not told.
    NetError(Kind kind, const std::string& what, long long limitMs = 0)
        : std::runtime_error(what)
        , kind_(kind)
        , limitMs_(limitMs) {}
    explicit NetError(const std::string& what)
        : NetError(Kind::Failed, what) {}

    Kind kind() const { return kind_; }
    long long limitMs() const { return limitMs_; }

private:
    Kind kind_;
    long long limitMs_ = 0;
};

} // namespace telvara::net
