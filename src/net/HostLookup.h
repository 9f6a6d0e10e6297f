#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvara::net {

// Turns a host name into an IPv4 address on a thread of its own, so that a name server that does
// not answer costs a caller no more than its time budget. One lookup runs at a time; a lookup that
// outlives its caller's budget runs on, and a later call for the same name waits for that one
// instead of starting another.
class HostLookup {
public:
    // Blocking lookup: dotted IPv4 text, or nullopt when the name does not exist. The system's
    // resolver (through Asio) when none is given; tests give one that never answers.
    using Resolver = std::function<std::optional<std::string>(const std::string& host)>;

    explicit HostLookup(Resolver resolver = {});
    // Does not wait for a lookup still running; its thread ends on its own.
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Dotted IPv4 text for `host`; dotted text is taken as it is. Throws NetError: Timeout when
    // no answer came within the budget, NotFound when the name does not exist.
    std::string resolve(const std::string& host, std::chrono::milliseconds budget);

    // True when `text` is an IPv4 address in dotted form.
    static bool isAddress(const std::string& text);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace telvara::net
