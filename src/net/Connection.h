#pragma once

#include "net/NetError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace telvara::net {

// One open connection of a server, as its handlers see it. The server implements it over Asio;
// tests and the fuzzer implement it in memory. Used on the server's network thread only.
class Connection {
public:
    // What the layer above keeps per connection (the bytes of a frame cut between two arrivals,
    // the module that last spoke on it); the connection owns it.
    class Data {
    public:
        virtual ~Data() = default;
    };

    virtual ~Connection() = default;

    virtual bool connected() const = 0;
    // Queues the bytes; they go out once the running handler returns, outside every lock of the
    // caller. Throws NetError when the connection has ended or holds too many unsent bytes; the
    // server then ends it.
    virtual void write(std::string_view bytes) = 0;
    void writeLn(std::string_view bytes) {
        std::string s;
        s.reserve(bytes.size() + 2);
        s.append(bytes);
        s += "\r\n";
        write(s);
    }

    virtual const std::string& peerAddress() const = 0;
    virtual const std::string& localAddress() const = 0;
    virtual std::uint16_t localPort() const = 0;

    std::unique_ptr<Data>& data() { return data_; }

private:
    std::unique_ptr<Data> data_;
};

} // namespace telvara::net
