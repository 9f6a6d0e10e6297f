/*
 * Resolves host names to dotted IPv4 text on detached worker threads, so a caller waits only until
 * its own deadline. The State lives in a shared_ptr held by the HostLookup and by each worker, so
 * a worker that outlives its caller, or the HostLookup, still has its mutex and fields. A call
 * waits out any lookup of another name, starts a worker unless one for this name is running or its
 * answer is still unclaimed, then waits for that answer and claims it.
 */
#include "net/HostLookup.h"

#include "net/NetError.h"

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace telvara::net {

namespace {

// Blocking lookup through Asio's resolver on a private io_context; an error or an empty result
// gives nullopt, otherwise the first IPv4 endpoint's address.
std::optional<std::string> systemResolver(const std::string& host) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code ec;
    const auto found = resolver.resolve(asio::ip::tcp::v4(), host, std::string(), ec);
    if (ec || found.empty())
        return std::nullopt;
    return found.begin()->endpoint().address().to_string();
}

} // namespace

// Every field but resolver is read and written under mutex; done is notified when a worker stores
// its answer.
struct HostLookup::State {
    Resolver resolver;
    std::mutex mutex;
    std::condition_variable done;
    // The name of the running lookup, or of the last one.
    std::string host;
    bool running = false;
    bool answered = false;
    std::optional<std::string> answer;
};

HostLookup::HostLookup(Resolver resolver)
    : state_(std::make_shared<State>()) {
    state_->resolver = resolver ? std::move(resolver) : Resolver(systemResolver);
}

HostLookup::~HostLookup() = default;

bool HostLookup::isAddress(const std::string& text) {
    asio::error_code ec;
    asio::ip::make_address_v4(text, ec);
    return !ec;
}

std::string HostLookup::resolve(const std::string& host, std::chrono::milliseconds budget) {
    if (isAddress(host))
        return host;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // A lookup of another name that is still running is waited for: one thread at a time.
    if (!s.done.wait_until(lock, deadline, [&] { return !s.running || s.host == host; }))
        throw NetError(NetError::Kind::Timeout, "Host lookup not answered in time: " + host);
    // A running worker for this same name is joined rather than duplicated, and an unclaimed
    // answer for it is taken as it is.
    if (!s.running && !(s.answered && s.host == host)) {
        s.host = host;
        s.running = true;
        s.answered = false;
        try {
            // The worker holds the shared State, not this object, so it can finish after the
            // caller has timed out or the HostLookup is gone.
            std::thread([state = state_, host] {
                std::optional<std::string> answer;
                try {
                    answer = state->resolver(host);
                } catch (...) {
                }
                std::lock_guard g(state->mutex);
                state->answer = std::move(answer);
                state->answered = true;
                state->running = false;
                state->done.notify_all();
            }).detach();
        } catch (const std::system_error& e) {
            // Cleared so that later calls do not wait for a worker that never started.
            s.running = false;
            throw NetError(std::string("Could not start a host lookup: ") + e.what());
        }
    }
    if (!s.done.wait_until(lock, deadline, [&] { return s.answered && s.host == host; }))
        throw NetError(NetError::Kind::Timeout, "Host lookup not answered in time: " + host);
    // Each answer serves one call: the next connect looks the name up again.
    s.answered = false;
    if (!s.answer)
        throw NetError(NetError::Kind::NotFound, "Host not found: " + host);
    return *s.answer;
}

} // namespace telvara::net
