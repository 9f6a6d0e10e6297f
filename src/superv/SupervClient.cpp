#include "superv/SupervClient.h"

#include "net/HostLookup.h"
#include "net/NetError.h"
#include "net/TcpStream.h"

namespace telvara {

SupervClient::SupervClient()
    : names_(std::make_unique<net::HostLookup>()) {}

SupervClient::~SupervClient() = default;

bool SupervClient::connected() {
    if (!conn_)
        return false;
    // Nothing is ever read from the supervisory program, so only a read shows that it closed or
    // reset the connection; whatever it sent is dropped.
    try {
        if (conn_->connected() && conn_->waitForData(0)) {
            conn_->discardInput();
            // Answers at once: with a byte, dropped too, or by throwing at the end of input.
            if (conn_->waitForData(0))
                conn_->readByte();
        }
    } catch (const net::NetError&) {
        conn_.reset();
        return false;
    }
    if (!conn_->connected()) {
        conn_.reset();
        return false;
    }
    return true;
}

void SupervClient::connect() {
    conn_.reset();
    net::StreamOptions options;
    options.sendTimeoutMs = sendTimeoutMs_;
    conn_ = net::TcpStream::connect(host_, port_, connectTimeoutMs_, options, names_.get());
}

void SupervClient::write(std::string_view bytes) {
    if (!conn_)
        throw net::NetError("supervisory client not connected");
    try {
        conn_->write(bytes);
    } catch (...) {
        conn_.reset();
        throw;
    }
}

void SupervClient::setNameLookup(std::unique_ptr<net::HostLookup> names) {
    names_ = std::move(names);
}

void SupervClient::disconnect() {
    conn_.reset();
}

} // namespace telvara
