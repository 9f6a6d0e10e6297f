#include "AsioEchoServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <list>
#include <optional>
#include <stdexcept>
#include <thread>

namespace telvara::bench {

using asio::ip::tcp;

struct AsioEchoServer::Impl {
    struct Peer : std::enable_shared_from_this<Peer> {
        Peer(Impl& server, tcp::socket s)
            : owner(server)
            , socket(std::move(s)) {}

        // As the panel does: wait, then read what is there.
        void read() {
            socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](
                                                          const asio::error_code& e) {
                if (e)
                    return;
                asio::error_code ec;
                const std::size_t n = self->socket.read_some(asio::buffer(self->rx), ec);
                if (ec == asio::error::would_block) {
                    self->read();
                    return;
                }
                if (ec)
                    return;
                for (auto k = std::count(self->rx.begin(), self->rx.begin() + n, '>'); k > 0; --k)
                    self->queued += self->owner.answer;
                self->send();
                self->read();
            });
        }
        void send() {
            if (writing || queued.empty())
                return;
            asio::error_code ec;
            const std::size_t n = socket.write_some(asio::buffer(queued), ec);
            if (ec && ec != asio::error::would_block)
                return;
            queued.erase(0, n);
            if (queued.empty())
                return;
            sending.swap(queued);
            writing = true;
            asio::async_write(socket, asio::buffer(sending),
                              [self = shared_from_this()](const asio::error_code& e, std::size_t) {
                                  self->writing = false;
                                  self->sending.clear();
                                  if (!e)
                                      self->send();
                              });
        }

        Impl& owner;
        tcp::socket socket;
        std::array<char, 1024> rx{};
        std::string queued, sending;
        bool writing = false;
    };

    void accept() {
        acceptor->async_accept([this](const asio::error_code& ec, tcp::socket s) {
            if (ec)
                return;
            asio::error_code ignored;
            s.set_option(tcp::no_delay(true), ignored);
            s.non_blocking(true, ignored);
            auto p = std::make_shared<Peer>(*this, std::move(s));
            peers.push_back(p);
            p->read();
            accept();
        });
    }

    std::string answer;
    asio::io_context io{1};
    std::optional<tcp::acceptor> acceptor;
    std::list<std::shared_ptr<Peer>> peers;
    std::thread thread;
};

AsioEchoServer::AsioEchoServer(std::string answer)
    : impl_(std::make_unique<Impl>()) {
    impl_->answer = std::move(answer);
}

AsioEchoServer::~AsioEchoServer() {
    stop();
}

std::uint16_t AsioEchoServer::start() {
    Impl& m = *impl_;
    m.acceptor.emplace(m.io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t port = m.acceptor->local_endpoint().port();
    m.accept();
    m.thread = std::thread([&m] { m.io.run(); });
    return port;
}

void AsioEchoServer::stop() {
    Impl& m = *impl_;
    if (!m.thread.joinable())
        return;
    asio::post(m.io, [&m] {
        asio::error_code ignored;
        m.acceptor->close(ignored);
        for (auto& p : m.peers)
            p->socket.close(ignored);
        m.peers.clear();
    });
    m.thread.join();
}

} // namespace telvara::bench
