/*
 * Implements the client TCP stream on a private single-threaded Asio io_context that runs only
 * inside this stream's own calls. After connecting, the socket is non-blocking: reads and writes
 * try it directly and, on would-block, run one asynchronous wait bounded by a deadline. Incoming
 * bytes pass through a fixed buffer whose unread part is [pos, len). fill refills it only once it
 * is empty, and it stores an end of stream or a read error in ended and readError; the next read
 * throws that through failRead. close is idempotent and is also reached from the destructor and
 * from failed writes.
 */
#include "net/TcpStream.h"

#include "net/HostLookup.h"
#include "net/NetError.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <array>
#include <chrono>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace telvara::net {

namespace {

using asio::ip::tcp;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kBufferBytes = 4096;
// How much discardInput drains at most in one call, so that a streaming peer cannot keep it busy.
constexpr std::size_t kDiscardLimit = 64 * 1024;

// Clamped at zero so that a deadline already passed gives run_for a zero wait instead of a
// negative one; duration_cast truncates, so 1.5 ms left gives 1 ms.
std::chrono::milliseconds left(Steady::time_point deadline) {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    return std::max(d, std::chrono::milliseconds(0));
}

// A non-blocking socket that cannot proceed now may report either code, and both mean wait and try
// again.
bool wouldBlock(const asio::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// A function-local static, built on first use and shared by every connect call that is given no
// HostLookup.
HostLookup& sharedLookup() {
    static HostLookup lookup;
    return lookup;
}

} // namespace

struct TcpStream::Impl {
    asio::io_context io{1};
    tcp::socket socket{io};
    bool open = true;
    int sendTimeoutMs = 3000;
    // Unread bytes are buffer[pos, len), and pos == len means nothing is buffered.
    std::array<std::uint8_t, kBufferBytes> buffer{};
    std::size_t pos = 0;
    std::size_t len = 0;
    // The end of the stream, or a failed read, seen and not yet reported.
    bool ended = false;
    asio::error_code readError;
    std::string peer, local;
    std::uint16_t localPort = 0;

    // Runs one asynchronous wait for the socket to be ready; false when `deadline` came first.
    bool waitReady(tcp::socket::wait_type what, Steady::time_point deadline) {
        bool done = false;
        asio::error_code result;
        socket.async_wait(what, [&](const asio::error_code& e) {
            done = true;
            result = e;
        });
        // run_for leaves the io_context stopped once it runs out of work, so without restart the
        // next run would return at once.
        io.restart();
        io.run_for(left(deadline));
        // When the deadline came first, the wait is cancelled and run drains its handler with
        // operation_aborted, so the handler never runs after done and result, which it captures by
        // reference, are gone.
        if (!done) {
            asio::error_code ignored;
            socket.cancel(ignored);
            io.restart();
            io.run();
        }
        // Any other error still counts as ready, so the following read or write meets and reports
        // it.
        return result != asio::error::operation_aborted;
    }

    // Reads what the kernel holds into the buffer; true when the next read answers at once.
    bool fill(Steady::time_point deadline) {
        for (;;) {
            // Returns at once while bytes remain, the end is recorded or the stream is closed; the
            // caller tells these apart by pos == len and open.
            if (pos < len || ended || !open)
                return true;
            asio::error_code ec;
            const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
            if (!ec) {
                pos = 0;
                len = n;
                return true;
            }
            // Recorded rather than thrown, so that only the read that finds the buffer empty
            // reports it.
            if (!wouldBlock(ec)) {
                ended = true;
                readError = ec;
                return true;
            }
            if (!waitReady(tcp::socket::wait_read, deadline))
                return false;
        }
    }

    // After this, open is false, so every later read throws Closed before reaching here. The end
    // of stream gives Closed, another error gives Failed with its message.
    [[noreturn]] void failRead() {
        open = false;
        if (readError == asio::error::eof)
            throw NetError(NetError::Kind::Closed, "Connection closed by peer");
        throw NetError(NetError::Kind::Failed,
                       readError ? readError.message() : "Connection closed");
    }
};

TcpStream::TcpStream(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

TcpStream::~TcpStream() {
    close();
}

std::unique_ptr<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port,
                                              int timeoutMs, const Options& options,
                                              HostLookup* names) {
    // The deadline is taken before the lookup, so the time spent resolving shortens the connect
    // wait; the lookup itself is given the full timeoutMs.
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    const std::string address =
        (names ? *names : sharedLookup()).resolve(host, std::chrono::milliseconds(timeoutMs));
    const std::string target = host + ":" + std::to_string(port);

    auto impl = std::make_unique<Impl>();
    impl->sendTimeoutMs = options.sendTimeoutMs;
    tcp::socket& s = impl->socket;
    asio::error_code ec;
    // fail reports the current ec, so every step leaves its error in ec first, which is why the
    // connect result is copied into ec below.
    const auto fail = [&](const std::string& what) {
        throw NetError("Could not connect to " + target + ": " + what + ": " + ec.message());
    };
    s.open(tcp::v4(), ec);
    if (ec)
        fail("socket");
    if (options.receiveBufferBytes > 0) {
        s.set_option(asio::socket_base::receive_buffer_size(options.receiveBufferBytes), ec);
        if (ec)
            fail("receive buffer");
    }
#ifdef TCP_MAXSEG
    // Only where the platform defines TCP_MAXSEG; elsewhere maxSegmentBytes is ignored.
    if (options.maxSegmentBytes > 0) {
        s.set_option(
            asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXSEG>(options.maxSegmentBytes),
            ec);
        if (ec)
            fail("segment size");
    }
#endif
    // Binding to port 0 fixes the source address and lets the system pick the port; a malformed
    // address and a failed bind both end in the same error.
    if (!options.sourceAddress.empty()) {
        const auto source = asio::ip::make_address_v4(options.sourceAddress, ec);
        if (!ec)
            s.bind(tcp::endpoint(source, 0), ec);
        if (ec)
            fail("source address " + options.sourceAddress);
    }
    // The resolved address must be IPv4 text, matching the IPv4-only socket opened above.
    const tcp::endpoint endpoint(asio::ip::make_address_v4(address, ec), port);
    if (ec)
        fail("address");

    bool done = false;
    asio::error_code result;
    s.async_connect(endpoint, [&](const asio::error_code& e) {
        done = true;
        result = e;
    });
    impl->io.run_for(left(deadline));
    // On a time-out, closing the socket aborts the pending connect, and run drains its handler
    // before the throw leaves the locals it captures.
    if (!done) {
        s.close(ec);
        impl->io.restart();
        impl->io.run();
        throw NetError(NetError::Kind::Timeout, "Connect timed out: " + target);
    }
    if (result) {
        ec = result;
        fail("connect");
    }
    // The errors of these two steps are not checked. read_some and write_some rely on non-blocking
    // mode to return would-block instead of waiting.
    s.set_option(tcp::no_delay(true), ec);
    s.non_blocking(true, ec);
    // The addresses are best effort: on error they stay empty and the port stays 0.
    if (const auto e = s.remote_endpoint(ec); !ec)
        impl->peer = e.address().to_string();
    if (const auto e = s.local_endpoint(ec); !ec) {
        impl->local = e.address().to_string();
        impl->localPort = e.port();
    }
    return std::unique_ptr<TcpStream>(new TcpStream(std::move(impl)));
}

bool TcpStream::connected() const {
    return impl_->open;
}

bool TcpStream::waitForData(int ms) {
    // Also true when the stream has ended or is closed, because the next read then answers at once
    // by throwing.
    return impl_->fill(Steady::now() + std::chrono::milliseconds(ms));
}

std::uint8_t TcpStream::readByte() {
    Impl& m = *impl_;
    // Waits in one-second slices with no overall limit, until a byte, the end of the stream or a
    // close.
    while (!m.fill(Steady::now() + std::chrono::seconds(1))) {
    }
    if (m.pos < m.len)
        return m.buffer[m.pos++];
    if (!m.open)
        throw NetError(NetError::Kind::Closed, "Connection closed");
    m.failRead();
}

std::size_t TcpStream::read(std::span<std::uint8_t> buffer, int ms) {
    Impl& m = *impl_;
    // A zero return means the deadline passed with nothing; with ms of 0 this is a single poll.
    if (!m.fill(Steady::now() + std::chrono::milliseconds(ms)))
        return 0;
    if (m.pos == m.len) {
        if (!m.open)
            throw NetError(NetError::Kind::Closed, "Connection closed");
        m.failRead();
    }
    // A 100-byte buffer with 4096 bytes held takes 100 of them; pos moves to 100 and the rest
    // waits for the next call.
    const std::size_t n = std::min(buffer.size(), m.len - m.pos);
    std::copy_n(m.buffer.begin() + static_cast<std::ptrdiff_t>(m.pos), n, buffer.begin());
    m.pos += n;
    return n;
}

void TcpStream::discardInput() {
    Impl& m = *impl_;
    m.pos = m.len = 0;
    if (!m.open || m.ended)
        return;
    // Stops at would-block or once 64 KiB are drained, for instance after 16 full 4096-byte reads.
    for (std::size_t drained = 0; drained < kDiscardLimit;) {
        asio::error_code ec;
        const std::size_t n = m.socket.read_some(asio::buffer(m.buffer), ec);
        if (wouldBlock(ec))
            return;
        if (ec) {
            // Kept for the next read to report, so that the caller ends the stream the usual way.
            m.ended = true;
            m.readError = ec;
            return;
        }
        drained += n;
    }
}

void TcpStream::write(std::string_view bytes) {
    Impl& m = *impl_;
    if (!m.open)
        throw NetError(NetError::Kind::Closed, "Connection closed");
    // One deadline covers the whole write, so a peer that takes a few bytes at a time still has to
    // finish within sendTimeoutMs.
    const auto deadline = Steady::now() + std::chrono::milliseconds(m.sendTimeoutMs);
    while (!bytes.empty()) {
        asio::error_code ec;
        const std::size_t n = m.socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        // The prefix is dropped before ec is looked at, so bytes accepted by a call that also
        // reports an error still count as sent.
        bytes.remove_prefix(n);
        if (!ec)
            continue;
        if (!wouldBlock(ec)) {
            // Any error other than would-block closes the stream before throwing, so connected()
            // reads false afterwards.
            close();
            throw NetError(NetError::Kind::Closed, ec.message());
        }
        if (!m.waitReady(tcp::socket::wait_write, deadline)) {
            // Part of the bytes may be on the wire: nothing after them would make sense.
            close();
            throw NetError(NetError::Kind::SendTimeout, "Send timed out");
        }
    }
}

void TcpStream::close() {
    Impl& m = *impl_;
    if (!m.open)
        return;
    m.open = false;
    asio::error_code ignored;
    // Shutdown before close, so the peer sees the end in both directions; errors are ignored
    // because the stream is being dropped anyway.
    m.socket.shutdown(tcp::socket::shutdown_both, ignored);
    m.socket.close(ignored);
}

const std::string& TcpStream::peerAddress() const {
    return impl_->peer;
}
const std::string& TcpStream::localAddress() const {
    return impl_->local;
}
std::uint16_t TcpStream::localPort() const {
    return impl_->localPort;
}

} // namespace telvara::net
