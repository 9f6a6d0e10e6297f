/*
 * Stands in for a module's network connection in memory. write appends to a buffer that takeOutput
 * drains. After failWrites(true), each write throws a Closed NetError instead. disconnect makes
 * connected() false, and nothing here sets it back.
 */
#pragma once

#include "net/Connection.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace telvara::test {

// A module connection in memory: writes are collected for the test to take.
class MemoryConnection : public net::Connection {
public:
    explicit MemoryConnection(std::string peer = "10.0.0.5", std::string local = "10.0.0.1",
                              std::uint16_t port = 5000)
        : peer_(std::move(peer))
        , local_(std::move(local))
        , port_(port) {}

    // Swapping with an empty string means each call returns only what was written since the last
    // take, and a second take in a row returns empty.
    std::string takeOutput() {
        std::string s;
        s.swap(output_);
        return s;
    }
    void failWrites(bool fail) { failWrites_ = fail; }
    void disconnect() { connected_ = false; }

    bool connected() const override { return connected_; }
    void write(std::string_view bytes) override {
        if (failWrites_)
            throw net::NetError(net::NetError::Kind::Closed, "Broken pipe");
        output_.append(bytes);
    }
    const std::string& peerAddress() const override { return peer_; }
    const std::string& localAddress() const override { return local_; }
    std::uint16_t localPort() const override { return port_; }

private:
    std::string peer_, local_;
    std::uint16_t port_;
    std::string output_;
    bool connected_ = true;
    bool failWrites_ = false;
};

// The bytes of a text, as one arrival.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    // The span points into the text's own storage, so the text must outlive it.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace telvara::test
