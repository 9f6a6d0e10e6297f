/*
 * Runs a TCP server on one Asio network thread. Each accepted socket, up to a limit, becomes a
 * Session that is both the Connection the handlers see and the owner of that socket's read and
 * write state. A read waits for readability, reads what is there and hands it to onReceive; bytes
 * the handlers write are only queued, and flush gives them to the kernel once the handler returns,
 * leaving any rest to an asynchronous write. A periodic sweep ends sessions whose asynchronous
 * write or silence lasted too long. start and stop are serialised by lifecycleMutex, and stop
 * tears down on the network thread before joining it.
 */
#include "net/TcpServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace telvara::net {

namespace {

using asio::ip::tcp;
using SteadyClock = TcpServer::SteadyClock;

// One read takes at most this much; a frame is under 40 bytes, so one arrival fits whole.
constexpr std::size_t kReceiveBytes = 1024;
// Descriptors kept for the database, the report files and the windowing system.
constexpr std::size_t kDescriptorReserve = 128;
// How long accepting rests after an out-of-resources failure before it tries again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// At most one onRefused report in each such interval, however many connections are refused.
constexpr auto kRefusalReportInterval = std::chrono::seconds(1);

// Caps the connection limit below the process's soft open-file limit: with rlim_cur 1024 the
// result is min(wanted, 896); with rlim_cur 200, which is not over twice the reserve, min(wanted,
// 100). With no finite limit, or on Windows, wanted is returned as it is.
std::size_t withinDescriptorLimit(std::size_t wanted) {
#ifndef _WIN32
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
        const auto fds = static_cast<std::size_t>(r.rlim_cur);
        return std::min(wanted, fds > 2 * kDescriptorReserve ? fds - kDescriptorReserve : fds / 2);
    }
#endif
    return wanted;
}

// Accept failures that say the process or the system is out of something: the pending
// connection stays queued, so accepting again at once would only spin.
bool outOfResources(const asio::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec == std::errc::too_many_files_open_in_system;
}

std::string addressText(const tcp::endpoint& e) {
    return e.address().to_string();
}

} // namespace

// Fields marked network thread only are touched from handlers run by io, or before the thread
// starts and after it is joined; the atomics are what other threads may read.
struct TcpServer::Impl {
    class Session;

    // The send time-out is copied into an atomic so that setSendTimeoutMs can change it while the
    // network thread runs.
    Impl(Handlers h, Limits l)
        : handlers(std::move(h))
        , limits(std::move(l))
        , sendTimeoutMs(limits.sendTimeoutMs) {}

    // limits.now, when set, replaces the steady clock for frame times, write times and the sweep.
    SteadyClock::time_point now() const { return limits.now ? limits.now() : SteadyClock::now(); }
    // threadId holds the network thread's id only while its loop runs, and the default id
    // otherwise.
    bool onNetworkThread() const { return threadId.load() == std::this_thread::get_id(); }

    void accept();
    void accepted(const asio::error_code& ec, tcp::socket socket);
    void refuse(tcp::socket& socket);
    void armSweep();
    void sweep();
    // Hands the bytes that the last handler queued to the kernel, and ends the connections whose
    // writes failed inside it.
    void flush();
    // Ends a connection; `why` is told to onException unless the server is stopping.
    void close(Session& s, const std::exception* why);
    void closeAll();
    void stopLocked();

    Handlers handlers;
    Limits limits;
    std::atomic<int> sendTimeoutMs;
    std::atomic<std::size_t> limit{0};
    std::atomic<bool> running{false};
    std::atomic<std::uint16_t> port{0};
    std::atomic<std::thread::id> threadId{};
    std::mutex lifecycleMutex;

    // Before everything that holds a socket or a timer, so that it is destroyed after them.
    asio::io_context io{1};
    ConnectionList list;
    // Exists only from a successful bind until stop.
    std::optional<tcp::acceptor> acceptor;
    asio::steady_timer sweepTimer{io};
    asio::steady_timer acceptPause{io};
    std::thread thread;

    // Network thread only.
    bool stopping = false;
    // Sessions that queued bytes or recorded a failure since the last flush; the session's dirty
    // flag keeps each in it once.
    std::vector<std::shared_ptr<Session>> dirty;
    std::vector<std::shared_ptr<Session>> flushing;
    bool refusedBefore = false;
    SteadyClock::time_point lastRefusalReport;
};

// Pending Asio operations hold a shared_ptr to the session, so it lives until they end even after
// it has left the list.
class TcpServer::Impl::Session final : public Connection,
                                       public std::enable_shared_from_this<Session> {
public:
    // Failures of the options and endpoint queries are ignored, leaving the addresses empty and
    // the port 0.
    Session(Impl& server, tcp::socket socket)
        : server_(server)
        , socket_(std::move(socket)) {
        asio::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        // Writes hand the kernel what it takes at once and leave the rest to async_write.
        socket_.non_blocking(true, ec);
        if (const auto e = socket_.remote_endpoint(ec); !ec)
            peer_ = addressText(e);
        if (const auto e = socket_.local_endpoint(ec); !ec) {
            local_ = addressText(e);
            localPort_ = e.port();
        }
        // The idle time-out counts from the accept until the first frame.
        lastFrame_ = server_.now();
    }

    bool connected() const override { return open_.load(); }

    // Only queues the bytes; flush hands them on after the handler returns. On overflow the error
    // is kept in failure_, so the next send ends the connection with it even if the handler
    // catches the throw: with maxQueuedBytes 65536 and 60000 bytes held, a write of 6000 fails.
    void write(std::string_view bytes) override {
        if (!open_.load() || failure_)
            throw NetError(NetError::Kind::Closed, "Connection closed");
        if (queued_.size() + sending_.size() + bytes.size() > server_.limits.maxQueuedBytes) {
            failure_.emplace(NetError::Kind::SendQueueFull, "Send queue full");
            markDirty();
            throw *failure_;
        }
        queued_.append(bytes);
        markDirty();
    }

    const std::string& peerAddress() const override { return peer_; }
    const std::string& localAddress() const override { return local_; }
    std::uint16_t localPort() const override { return localPort_; }

    // Waits for bytes and then reads them itself: an asynchronous read would first try a read
    // that finds nothing, one system call more for every frame.
    void read() {
        socket_.async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
                if (ec) {
                    self->received(ec, 0);
                    return;
                }
                asio::error_code e;
                const std::size_t n = self->socket_.read_some(asio::buffer(self->rx_), e);
                // A wake-up with nothing to read waits again instead of reporting a read of zero
                // bytes.
                if (e == asio::error::would_block || e == asio::error::try_again)
                    self->read();
                else
                    self->received(e, n);
            });
    }

    // Gives the kernel what is queued; what it does not take at once is written asynchronously.
    void send() {
        if (!open_.load())
            return;
        // A recorded queue overflow ends the connection here, after the handler that caused it has
        // returned.
        if (failure_) {
            const NetError e = *failure_;
            server_.close(*this, &e);
            return;
        }
        // While an asynchronous write runs, new bytes stay in queued_; written() calls send again
        // when it ends.
        if (writing_ || queued_.empty())
            return;
        asio::error_code ec;
        // The socket is non-blocking, so this takes only what the kernel accepts now; on
        // would_block n is 0 and nothing is erased.
        const std::size_t n = socket_.write_some(asio::buffer(queued_), ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            fail(ec);
            return;
        }
        queued_.erase(0, n);
        if (queued_.empty())
            return;
        // The rest moves to sending_, which must stay untouched until async_write completes, and
        // queued_ is left empty for new writes; writeSince_ starts the send time-out.
        sending_.swap(queued_);
        writing_ = true;
        writeSince_ = server_.now();
        asio::async_write(socket_, asio::buffer(sending_),
                          [self = shared_from_this()](const asio::error_code& e, std::size_t) {
                              self->written(e);
                          });
    }

    // The send and idle time-outs.
    void check(SteadyClock::time_point now, std::chrono::milliseconds sendTimeout,
               std::chrono::milliseconds idleTimeout) {
        // Measured from the start of the asynchronous write, so a peer that takes the bytes slowly
        // but steadily can still time out.
        if (writing_ && now - writeSince_ >= sendTimeout) {
            const NetError e(NetError::Kind::SendTimeout, "Send timed out");
            server_.close(*this, &e);
        } else if (idleTimeout.count() > 0 && now - lastFrame_ >= idleTimeout) {
            const NetError e(NetError::Kind::Idle,
                             "No frame received for " + std::to_string(idleTimeout.count() / 1000) +
                                 " s",
                             idleTimeout.count());
            server_.close(*this, &e);
        }
    }

    // Marks the connection ended and closes the socket; pending operations end with
    // operation_aborted and find it closed.
    bool shut() {
        // The exchange lets only the first caller shut the socket and run the close handlers.
        if (!open_.exchange(false))
            return false;
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        return true;
    }

    bool dirty = false;

private:
    void markDirty() {
        if (dirty)
            return;
        dirty = true;
        // The list holds a shared_ptr, so the session lives at least until the next flush.
        server_.dirty.push_back(shared_from_this());
    }

    void fail(const asio::error_code& ec) {
        // End of file, reset and broken pipe mean the peer ended the connection and give
        // Kind::Closed; any other error gives Failed with the system's text.
        const bool closed = ec == asio::error::eof || ec == asio::error::connection_reset ||
                            ec == asio::error::broken_pipe;
        const NetError e(closed ? NetError::Kind::Closed : NetError::Kind::Failed,
                         ec == asio::error::eof ? std::string("Connection closed by peer")
                                                : ec.message());
        server_.close(*this, &e);
    }

    void received(const asio::error_code& ec, std::size_t n) {
        // Completions that arrive after shut, or were cancelled by it, are dropped.
        if (!open_.load() || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            fail(ec);
            return;
        }
        // onReceive returns whether a frame arrived, and only then does the idle clock restart;
        // with no onReceive every arrival counts.
        bool frame = true;
        try {
            if (server_.handlers.onReceive)
                frame = server_.handlers.onReceive(*this, std::span(rx_.data(), n));
        } catch (const std::exception& e) {
            // Flushing first hands over what the handlers queued before the throw, then the
            // connection is ended with that exception.
            server_.flush();
            server_.close(*this, &e);
            return;
        } catch (...) {
            const std::runtime_error e("Unknown error");
            server_.flush();
            server_.close(*this, &e);
            return;
        }
        if (frame)
            lastFrame_ = server_.now();
        server_.flush();
        // Another read is armed only if neither the handler nor the flush ended the connection.
        if (open_.load())
            read();
    }

    void written(const asio::error_code& ec) {
        // Cleared before the checks so that a later send sees no write in progress.
        writing_ = false;
        sending_.clear();
        if (!open_.load() || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            fail(ec);
            return;
        }
        // Sends what the handlers queued while the asynchronous write ran.
        send();
    }

    Impl& server_;
    tcp::socket socket_;
    std::atomic<bool> open_{true};
    std::array<std::uint8_t, kReceiveBytes> rx_{};
    std::string queued_;  // written by the handlers, not yet given to the kernel
    std::string sending_; // the bytes of the asynchronous write in progress
    bool writing_ = false;
    std::optional<NetError> failure_;
    SteadyClock::time_point writeSince_;
    SteadyClock::time_point lastFrame_;
    std::string peer_;
    std::string local_;
    std::uint16_t localPort_ = 0;
};

void TcpServer::Impl::accept() {
    acceptor->async_accept([this](const asio::error_code& ec, tcp::socket socket) {
        accepted(ec, std::move(socket));
    });
}

void TcpServer::Impl::accepted(const asio::error_code& ec, tcp::socket socket) {
    // Neither case arms another accept, so the loop can run out of work once the server stops.
    if (stopping || ec == asio::error::operation_aborted)
        return;
    if (ec) {
        // Other failures retry at once; out-of-resources ones wait kAcceptPause first.
        if (!outOfResources(ec)) {
            accept();
            return;
        }
        acceptPause.expires_after(kAcceptPause);
        acceptPause.async_wait([this](const asio::error_code& e) {
            if (!e && !stopping)
                accept();
        });
        return;
    }
    // At the limit the new socket is closed: with a limit of 896 and 896 open, the 897th is
    // refused.
    if (list.size() >= limit.load()) {
        refuse(socket);
        accept();
        return;
    }
    auto s = std::make_shared<Session>(*this, std::move(socket));
    // In the list before onConnect, so that the handler sees itself counted.
    list.add(s);
    try {
        if (handlers.onConnect)
            handlers.onConnect(*s);
    } catch (const std::exception& e) {
        // close removes the session and calls onDisconnect; the flush below still serves the
        // others.
        close(*s, &e);
    }
    flush();
    if (s->connected())
        s->read();
    accept();
}

// The peer address is read before closing, and stays empty if it could not be had.
void TcpServer::Impl::refuse(tcp::socket& socket) {
    asio::error_code ec;
    const auto e = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string() : addressText(e);
    socket.close(ec);
    const auto t = SteadyClock::now();
    // Refusals inside the interval are closed without any report.
    if (refusedBefore && t - lastRefusalReport < kRefusalReportInterval)
        return;
    refusedBefore = true;
    lastRefusalReport = t;
    if (handlers.onRefused) {
        try {
            handlers.onRefused(peer, limit.load());
        } catch (...) {
        }
    }
}

void TcpServer::Impl::armSweep() {
    sweepTimer.expires_after(std::chrono::milliseconds(limits.sweepIntervalMs));
    sweepTimer.async_wait([this](const asio::error_code& ec) {
        if (!ec && !stopping)
            sweep();
    });
}

// Checks a copy of the list: close takes the list's lock through remove, so walking under that
// lock would block on itself.
void TcpServer::Impl::sweep() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard g(list.mutex());
        open = list.items();
    }
    const auto t = now();
    const std::chrono::milliseconds sendTimeout(sendTimeoutMs.load());
    const std::chrono::milliseconds idleTimeout(limits.idleTimeoutMs);
    for (const auto& c : open)
        static_cast<Session&>(*c).check(t, sendTimeout, idleTimeout);
    // Rearmed after each sweep, so the interval runs from the end of one sweep to the start of the
    // next.
    armSweep();
}

void TcpServer::Impl::flush() {
    // Closing a connection may run handlers that queue more; they are taken in the next round.
    while (!dirty.empty()) {
        // flushing and dirty trade storage each round, so a session marked during send goes into
        // the now-empty dirty vector for the next round.
        std::vector<std::shared_ptr<Session>>& round = flushing;
        round.swap(dirty);
        for (const auto& s : round) {
            // Cleared before send, so bytes queued while it runs mark the session again.
            s->dirty = false;
            s->send();
        }
        round.clear(); // keeps its room for the next frame
    }
}

void TcpServer::Impl::close(Session& s, const std::exception* why) {
    // Keeps the session alive through its own handlers below.
    const auto keep = s.shared_from_this();
    if (!s.shut())
        return;
    // No report when why is null, as from closeAll, or while stopping.
    if (why && !stopping && handlers.onException) {
        try {
            handlers.onException(s, *why);
        } catch (...) {
        }
    }
    // Removed before onDisconnect, so that handler no longer counts this connection.
    list.remove(&s);
    if (handlers.onDisconnect) {
        try {
            handlers.onDisconnect(s);
        } catch (...) {
        }
    }
}

// Copies the list for the same reason as sweep.
void TcpServer::Impl::closeAll() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard g(list.mutex());
        open = list.items();
    }
    for (const auto& c : open)
        close(static_cast<Session&>(*c), nullptr);
}

// Callers hold lifecycleMutex. With no thread running only the reset below happens, so it may be
// called on a stopped server.
void TcpServer::Impl::stopLocked() {
    if (thread.joinable()) {
        // Posted so that the network-thread-only state changes on that thread; closing the
        // acceptor, both timers and every session leaves io without work, so run returns.
        asio::post(io, [this] {
            stopping = true;
            asio::error_code ignored;
            acceptor->close(ignored);
            sweepTimer.cancel();
            acceptPause.cancel();
            closeAll();
            dirty.clear();
        });
        // Every pending operation ends with operation_aborted; then the loop has no work left.
        thread.join();
    }
    acceptor.reset();
    list.clear();
    running.store(false);
    port.store(0);
}

TcpServer::TcpServer(Handlers handlers, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(handlers), std::move(limits))) {}

TcpServer::~TcpServer() {
    stop();
}

// A server already running is stopped first, so start also restarts it, possibly on another port.
void TcpServer::start(std::uint16_t port) {
    std::lock_guard lifecycle(impl_->lifecycleMutex);
    impl_->stopLocked();
    Impl& m = *impl_;
    // run returned when the loop ran out of work; io must be restarted before it can run again.
    m.io.restart();
    m.acceptor.emplace(m.io);
    asio::error_code ec;
    const tcp::endpoint endpoint(tcp::v4(), port);
    m.acceptor->open(endpoint.protocol(), ec);
    if (!ec)
        m.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        m.acceptor->bind(endpoint, ec);
    if (!ec)
        m.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        m.acceptor.reset();
        const auto kind = ec == asio::error::address_in_use  ? NetError::Kind::AddressInUse
                          : ec == asio::error::access_denied ? NetError::Kind::AccessDenied
                                                             : NetError::Kind::Failed;
        throw NetError(kind,
                       "Could not bind socket. Port " + std::to_string(port) + ": " + ec.message());
    }
    // With port 0 the system picks a free port; the one actually bound is stored.
    m.port.store(m.acceptor->local_endpoint(ec).port());
    m.limit.store(withinDescriptorLimit(m.limits.maxConnections));
    m.stopping = false;
    m.dirty.clear();
    m.refusedBefore = false;
    // The first accept and sweep are queued before the thread starts, so run has work and does not
    // return at once.
    m.accept();
    m.armSweep();
    try {
        // The thread refers to Impl by reference; stop joins it, and the destructor calls stop.
        m.thread = std::thread([&m] {
            m.threadId.store(std::this_thread::get_id());
            // run returns normally only when no work is left, which ends this loop.
            for (;;) {
                try {
                    m.io.run();
                    break;
                } catch (...) {
                    // A handler let an error out: the loop goes on serving the others.
                }
            }
            m.threadId.store(std::thread::id());
        });
    } catch (const std::system_error& e) {
        // The port is released and running stays false.
        m.acceptor.reset();
        throw NetError(std::string("Could not start the network thread: ") + e.what());
    }
    m.running.store(true);
}

void TcpServer::stop() {
    // Joining the network thread from itself could never end, so this call is refused.
    if (impl_->onNetworkThread())
        throw std::logic_error("TcpServer::stop called from the network thread");
    std::lock_guard lifecycle(impl_->lifecycleMutex);
    impl_->stopLocked();
}

bool TcpServer::running() const {
    return impl_->running.load();
}

std::uint16_t TcpServer::boundPort() const {
    return impl_->port.load();
}

// The next sweep uses the new value.
void TcpServer::setSendTimeoutMs(int ms) {
    impl_->sendTimeoutMs.store(ms);
}

std::size_t TcpServer::connectionLimit() const {
    return impl_->limit.load();
}

ConnectionList& TcpServer::connections() {
    return impl_->list;
}

} // namespace telvara::net
