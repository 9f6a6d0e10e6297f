#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace telvara::net {

class HostLookup;

struct StreamOptions {
    // Bound before connecting: simulated modules each speak from their own loopback address.
    std::string sourceAddress;
    // A small receive buffer and segment size make a peer that stops reading back up soon
    // (fault tests). 0 keeps the system's setting.
    int receiveBufferBytes = 0;
    int maxSegmentBytes = 0;
    // A write that the peer does not take within this long ends the stream.
    int sendTimeoutMs = 3000;
};

// The client side: one TCP connection whose every wait has a time limit, for the supervisory
// link, the module simulator and tests. One thread uses it at a time. Reads go through a fixed
// buffer, so a peer that streams without pause costs a bounded amount of memory.
class TcpStream {
public:
    using Options = StreamOptions;

    // Connects within timeoutMs, the name lookup included (through `names` when given, else a
    // lookup shared by the process). Throws NetError.
    static std::unique_ptr<TcpStream> connect(const std::string& host, std::uint16_t port,
                                              int timeoutMs, const Options& options = {},
                                              HostLookup* names = nullptr);
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    bool connected() const;
    // True when the next read answers at once (with bytes, or with the end of the stream);
    // waits up to `ms` for that.
    bool waitForData(int ms);
    // The next byte; waits for it. Throws NetError at the end of the stream or when it fails.
    std::uint8_t readByte();
    // What has arrived, at most buffer.size() bytes, waiting up to `ms` for the first; 0 when
    // nothing came. Throws NetError at the end of the stream or when it fails.
    std::size_t read(std::span<std::uint8_t> buffer, int ms);
    // Drops every byte already received and not yet read, without waiting.
    void discardInput();
    // Sends every byte or throws NetError; a send time-out ends the stream.
    void write(std::string_view bytes);
    // Ends both directions; the peer sees the end.
    void close();

    const std::string& peerAddress() const;
    const std::string& localAddress() const;
    std::uint16_t localPort() const;

private:
    struct Impl;
    explicit TcpStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace telvara::net
