#pragma once

#include "modbus/ModbusImage.h"
#include "modbus/ModbusProtocol.h"
#include "modbus/ModbusSettings.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace telvara {

// A coil write waiting for the window's thread: the outputs to command, and who asked.
struct ModbusWrite {
    std::uint64_t connection = 0; // the server's number for the client's connection
    QString peer;                 // "address:port"
    std::uint8_t unit = 0;
    QString serial;                          // of the unit's module when the request was read
    std::vector<std::pair<int, bool>> coils; // I/O number, state asked
    // Refused by the server already (answered with this exception): only its audit row is left.
    std::uint8_t refused = 0;
};

// Counters of what the server has done, for tests and the benchmark.
struct ModbusServerCounts {
    std::uint64_t accepted = 0, refusedClients = 0, overLimit = 0, closedMalformed = 0,
                  closedIdle = 0, closedSendFailed = 0, requests = 0, exceptions = 0,
                  writesQueued = 0, writesBusy = 0, evicted = 0;
    int open = 0;
};

// The Modbus TCP server, on a thread of its own: one poll loop over the listening socket and
// every client, a bounded buffer per client, replies built by libmodbus from the image the
// window's thread hands it. It never reads the point table nor the database: coil writes go to
// the window's thread through a bounded queue and are answered when it has carried them out.
// A client outside the allowed networks or past the connection limit is closed as soon as it is
// accepted; one that sends a header no client sends is closed; one that does not read its
// answers is closed when its socket takes no more; one that sends half a request and stops, or
// nothing for a minute, is closed. At the connection limit, the oldest client that has sent no
// request in half a second makes room for a new one.
class ModbusServer {
public:
    struct Limits {
        int partialTimeoutMs = 5000; // a request begun and not finished
        int idleTimeoutMs = 60000;   // nothing received
        int maxWaitingWrites = 64;
    };
    explicit ModbusServer(Limits limits);
    ModbusServer()
        : ModbusServer(Limits{}) {}
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // Listens on the settings' address and port and starts the thread. Throws std::runtime_error
    // in Portuguese when the port cannot be listened on.
    void start(const ModbusSettings& settings);
    // Closes every connection and ends the thread; any thread but the server's.
    void stop();
    bool running() const { return thread_.joinable(); }
    // The port listened on (the one picked by the system when the settings gave 0).
    std::uint16_t port() const { return port_; }

    // What clients are allowed, writes, the connection limit and the float order, from now on.
    void setPolicy(const ModbusSettings& settings);
    // The image answered from from now on.
    void setImage(std::shared_ptr<const ModbusImage> image);

    // The window's side of the writes: takes what waits...
    std::vector<ModbusWrite> takeWrites();
    // ...and answers each, with 0 for done or the exception code.
    void finishWrite(std::uint64_t connection, std::uint8_t exception);

    ModbusServerCounts counts() const;

private:
    struct Client;
    struct Policy {
        ModbusSettings settings;
    };
    void run();
    void acceptAll();
    // Reads what the client sent and answers its whole requests; false when it is to be closed.
    bool serve(Client& c);
    bool answerFrames(Client& c);
    void closeClient(std::size_t index);
    // Called with mutex_ held, from the accepting step.
    bool evictSilent();
    static constexpr std::int64_t kSilentGraceMs = 500;
    static constexpr int kNice = 19;
    void wake();

    Limits limits_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    mutable std::mutex mutex_; // guards the members below it
    std::shared_ptr<const ModbusImage> image_;
    std::shared_ptr<const ModbusSettings> policy_;
    std::deque<ModbusWrite> writes_;
    std::deque<std::pair<std::uint64_t, std::uint8_t>> finished_;
    ModbusServerCounts counts_;

    // The server thread's own.
    std::vector<std::unique_ptr<Client>> clients_;
    std::uint64_t nextConnection_ = 1;
    struct Responder;
    std::unique_ptr<Responder> responder_;
};

} // namespace telvara
