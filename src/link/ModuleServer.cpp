/*
 * Joins a TcpServer to a LinkEngine. Each server event is a lambda that forwards to the engine,
 * and the engine's context gets the server's connection list.
 */
#include "link/ModuleServer.h"

namespace telvara {

ModuleServer::ModuleServer(PointTable& table, UiPort& ui, const Clock& clock,
                           const LocaleFormats& formats, net::ServerLimits limits)
    : server_(net::TcpServer::Handlers{
                  .onConnect = [this](net::Connection& c) { engine_.IdTCPServer1Connect(c); },
                  .onReceive =
                      [this](net::Connection& c, std::span<const std::uint8_t> bytes) {
                          return engine_.IdTCPServer1Execute(c, bytes);
                      },
                  .onException =
                      [this](net::Connection& c, const std::exception& e) {
                          engine_.IdTCPServer1Exception(c, e);
                      },
                  .onDisconnect = [this](net::Connection& c) { engine_.IdTCPServer1Disconnect(c); },
                  .onRefused =
                      [this](const std::string& peer, std::size_t limit) {
                          engine_.connectionRefused(peer, limit);
                      }},
              std::move(limits))
    , engine_(LinkContext{table, ui, clock, formats, server_.connections()}) {}

ModuleServer::~ModuleServer() {
    // Members are destroyed in reverse order, so engine_ goes first. Stopping here ends the
    // network thread before any handler could reach a destroyed engine.
    server_.stop();
}

void ModuleServer::start() {
    // The port is read here, so setDefaultPort only takes effect for a later start.
    server_.start(defaultPort_);
}
void ModuleServer::stop() {
    server_.stop();
}
bool ModuleServer::running() const {
    return server_.running();
}
std::uint16_t ModuleServer::boundPort() const {
    return server_.boundPort();
}

} // namespace telvara
