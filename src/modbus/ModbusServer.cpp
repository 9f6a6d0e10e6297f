/*
 * Runs the Modbus TCP server's poll loop on a thread of its own. start binds a non-blocking
 * listening socket and an eventfd, then run polls both and every client that is not waiting on a
 * write. Received bytes pile up in each client's fixed buffer. answerFrames cuts whole frames with
 * cutFrame, answers each from the shared image, and Responder has libmodbus build and send the
 * reply. Coil writes are queued in writes_ under mutex_ for the window's thread, which takes them
 * with takeWrites and reports back through finishWrite; the eventfd wakes the loop so the held
 * frame gets its reply. Clients marked dead during a round are closed at the round's end.
 */
#include "modbus/ModbusServer.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvara {

namespace {

// The steady clock keeps the time-outs from shifting when the wall clock is changed.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Turns the errno of a failed bind or listen into the reason given in start's exception; any other
// code is shown by its number.
QString listenProblem(int error, const QString& address) {
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("a porta já está em uso por outro programa");
    case EACCES:
        return QStringLiteral("não há permissão para usar a porta (abaixo de 1024 é preciso dar "
                              "a permissão ao programa ou redirecionar a porta)");
    case EADDRNOTAVAIL:
        return QStringLiteral("o endereço %1 não é desta máquina").arg(address);
    default:
        return QStringLiteral("erro de rede %1").arg(error);
    }
}

} // namespace

// Replies built by libmodbus from a mapping that points into the answer's data, sent on the
// client's socket. The socket is non-blocking: a reply the socket does not take whole fails, and
// the client is closed.
struct ModbusServer::Responder {
    // Holds a socket only for the length of one reply and is set back to -1 afterwards, so no
    // client descriptor stays in the context between replies.
    modbus_t* ctx = nullptr;
    // Pointed into the caller's ReadData or into scratch just before a reply and zeroed after it,
    // so it keeps no pointer to a finished request's data.
    modbus_mapping_t map{};
    // Sized for the largest coil write; libmodbus stores the echoed write's states here, and
    // nothing reads them.
    std::array<std::uint8_t, kMaxWriteBits> scratch{};

    Responder() {
        // A context for its framing only: it never connects nor listens.
        ctx = modbus_new_tcp("127.0.0.1", 502);
        if (!ctx)
            throw std::runtime_error("libmodbus: sem memória para o contexto");
    }
    // Detaches any socket before freeing, which leaves the closing of descriptors to the server.
    ~Responder() {
        modbus_set_socket(ctx, -1);
        modbus_free(ctx);
    }
    // A result above 0 means libmodbus wrote the reply. The map is cleared either way.
    bool send(int fd, std::span<const std::uint8_t> frame) {
        modbus_set_socket(ctx, fd);
        const int rc = modbus_reply(ctx, frame.data(), static_cast<int>(frame.size()), &map);
        modbus_set_socket(ctx, -1);
        map = {};
        return rc > 0;
    }
    // Maps the data at the request's own address, so libmodbus's range check passes for exactly
    // the quantity asked. For example, address 40 and quantity 10 give start 40 and count 10, and
    // element 0 answers address 40. Function 01 uses the coil table, 02 the discrete inputs, and
    // every other function that reaches here is mapped as input registers.
    bool read(int fd, std::span<const std::uint8_t> frame, const ModbusRequest& r, ReadData& data) {
        map = {};
        switch (r.function) {
        case 0x01:
            map.start_bits = r.address;
            map.nb_bits = r.quantity;
            map.tab_bits = data.bits.data();
            break;
        case 0x02:
            map.start_input_bits = r.address;
            map.nb_input_bits = r.quantity;
            map.tab_input_bits = data.bits.data();
            break;
        default:
            map.start_input_registers = r.address;
            map.nb_input_registers = r.quantity;
            map.tab_input_registers = data.registers.data();
        }
        return send(fd, frame);
    }
    // The answer to a write that was carried out: libmodbus echoes it, writing into a scratch
    // mapping that stands for the coils.
    bool written(int fd, std::span<const std::uint8_t> frame, const ModbusRequest& r) {
        // The request's own address and quantity make libmodbus accept the range and echo them
        // back; the real outputs were commanded by the window's thread.
        map = {};
        map.start_bits = r.address;
        map.nb_bits = r.quantity;
        map.tab_bits = scratch.data();
        return send(fd, frame);
    }
    // Answers the function in frame with the given code; no mapping is involved.
    bool exception(int fd, std::span<const std::uint8_t> frame, std::uint8_t code) {
        modbus_set_socket(ctx, fd);
        const int rc = modbus_reply_exception(ctx, frame.data(), code);
        modbus_set_socket(ctx, -1);
        return rc > 0;
    }
};

// One connection's state, owned by clients_ and touched only on the server thread.
struct ModbusServer::Client {
    int fd = -1;
    // Taken from nextConnection_, which only counts up, so a finishWrite for a connection already
    // closed matches no client.
    std::uint64_t id = 0;
    // IPv4 address in host order, checked against the policy at accept and again whenever the
    // policy changes.
    std::uint32_t address = 0;
    QString peer;
    // Bytes received and not yet cut into frames; size counts how many are held.
    std::array<std::uint8_t, kMaxAdu> buffer{};
    int size = 0;
    // Time of accept, which the eviction grace is measured from.
    std::int64_t openedMs = 0;
    std::int64_t lastBytesMs = 0;
    bool answered = false;           // a whole request came
    std::int64_t partialSinceMs = 0; // 0: no request begun
    // The write waiting for the window's thread; nothing more is read from the client meanwhile.
    bool waiting = false;
    // A copy of the write's frame, kept for the reply sent once finishWrite reports back, since
    // the buffer has already moved past it.
    std::array<std::uint8_t, kMaxAdu> waitingFrame{};
    int waitingSize = 0;
    ModbusRequest waitingRequest;
    // Only marked during a round; the close happens at the round's end, so the indexes into
    // clients_ and fds stay valid while they are walked.
    bool dead = false;
};

// image_ and policy_ start as empty defaults, so they are never null.
ModbusServer::ModbusServer(Limits limits)
    : limits_(limits)
    , image_(std::make_shared<const ModbusImage>())
    , policy_(std::make_shared<const ModbusSettings>()) {}

ModbusServer::~ModbusServer() {
    stop();
}

// Any running server is stopped first, so start also moves it to a new address or port. An address
// that is not dotted IPv4, or a failed socket, bind or listen, throws before the thread starts.
void ModbusServer::start(const ModbusSettings& settings) {
    stop();
    const std::optional<std::uint32_t> address = parseIPv4(settings.address);
    if (!address)
        throw std::runtime_error(
            QStringLiteral("Endereço Modbus inválido \"%1\".").arg(settings.address).toStdString());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(
            QStringLiteral("Não foi possível criar o servidor Modbus: erro de rede %1.")
                .arg(errno)
                .toStdString());
    // SO_REUSEADDR lets a restart bind the port again while old connections still linger on it.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(settings.port));
    sa.sin_addr.s_addr = htonl(*address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(
            QStringLiteral("Não foi possível abrir a porta %1 para o Modbus: %2.")
                .arg(settings.port)
                .arg(listenProblem(error, settings.address))
                .toStdString());
    }
    // Reads the bound address back, so port_ holds the system's pick when the settings gave port
    // 0.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listenFd_ = fd;
    // Other threads write this counter to wake poll.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    responder_ = std::make_unique<Responder>();
    // Publishes the settings as policy_ before the thread reads it for the first time.
    setPolicy(settings);
    // A previous stop left this true.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

// Does nothing when no thread runs. The thread is joined before any descriptor is closed, so the
// loop never polls a closed socket, and the queues are emptied so a later start answers no write
// left from an earlier run.
void ModbusServer::stop() {
    if (!thread_.joinable())
        return;
    stopping_ = true;
    wake();
    thread_.join();
    for (auto& c : clients_)
        ::close(c->fd);
    clients_.clear();
    ::close(listenFd_);
    ::close(wakeFd_);
    // Makes a later wake() write nothing.
    listenFd_ = wakeFd_ = -1;
    responder_.reset();
    std::lock_guard lock(mutex_);
    writes_.clear();
    finished_.clear();
    counts_.open = 0;
}

void ModbusServer::setPolicy(const ModbusSettings& settings) {
    {
        std::lock_guard lock(mutex_);
        // A new object every time, even for equal settings; run compares pointers, so each call
        // has every client checked again.
        policy_ = std::make_shared<const ModbusSettings>(settings);
    }
    wake(); // clients no longer allowed go at once
}

// No wake is needed: the next request answered copies the new image.
void ModbusServer::setImage(std::shared_ptr<const ModbusImage> image) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
}

// Moves every queued write out under the lock, so maxWaitingWrites counts from an empty queue
// again.
std::vector<ModbusWrite> ModbusServer::takeWrites() {
    std::lock_guard lock(mutex_);
    std::vector<ModbusWrite> out(std::make_move_iterator(writes_.begin()),
                                 std::make_move_iterator(writes_.end()));
    writes_.clear();
    return out;
}

// The thread matches the answer to its client by connection number; an answer for a connection
// that is gone is dropped.
void ModbusServer::finishWrite(std::uint64_t connection, std::uint8_t exception) {
    {
        std::lock_guard lock(mutex_);
        finished_.emplace_back(connection, exception);
    }
    wake();
}

ModbusServerCounts ModbusServer::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

// Adds 1 to the eventfd counter. The loop reads the whole counter at once, so several wakes before
// a round give a single POLLIN.
void ModbusServer::wake() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto rc = ::write(wakeFd_, &one, sizeof one);
    }
}

void ModbusServer::run() {
    // Under a flood of requests the CPU goes to the module link first: this thread yields to it.
    // Raising one's own nice value needs no privilege; a failure leaves the default.
    [[maybe_unused]] const int niced =
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
    // Rebuilt each round: entry 0 is the listener, entry 1 the eventfd, and from entry 2 there is
    // one entry per client in clients_ order. A waiting client gets fd -1, which poll skips, so
    // nothing more is read from it.
    std::vector<pollfd> fds;
    std::shared_ptr<const ModbusSettings> policySeen;
    while (!stopping_) {
        fds.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const auto& c : clients_)
            fds.push_back({c->waiting ? -1 : c->fd, POLLIN, 0});
        // The 500 ms bound checks the time-outs at least twice a second with no traffic; EINTR
        // goes on with the round and no events.
        if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR)
            break;
        if (stopping_)
            break;
        // Only clients polled this round have an entry in fds; clients accepted below are polled
        // from the next round on.
        const std::size_t polled = clients_.size();
        if (fds[1].revents & POLLIN) {
            std::uint64_t n = 0;
            [[maybe_unused]] const auto rc = ::read(wakeFd_, &n, sizeof n);
            // Swapped out under the lock, so the replies are sent without holding it.
            std::deque<std::pair<std::uint64_t, std::uint8_t>> done;
            std::shared_ptr<const ModbusSettings> policy;
            {
                std::lock_guard lock(mutex_);
                done.swap(finished_);
                policy = policy_;
            }
            // A finished write whose client is gone, no longer waiting, or dead matches nothing
            // and is dropped.
            for (const auto& [id, exception] : done)
                for (auto& c : clients_) {
                    if (c->id != id || !c->waiting || c->dead)
                        continue;
                    c->waiting = false;
                    const std::span<const std::uint8_t> frame(
                        c->waitingFrame.data(), static_cast<std::size_t>(c->waitingSize));
                    // 0 echoes the write as done; any other value goes out as the exception for
                    // the held frame, after which requests already in the buffer are answered.
                    const bool sent = exception == 0
                                          ? responder_->written(c->fd, frame, c->waitingRequest)
                                          : responder_->exception(c->fd, frame, exception);
                    if (!sent) {
                        std::lock_guard lock(mutex_);
                        ++counts_.closedSendFailed;
                        c->dead = true;
                    } else if (!answerFrames(*c)) // what it sent meanwhile
                        c->dead = true;
                }
            // A pointer comparison: every setPolicy makes a new object, so any call has all
            // clients checked against allows.
            if (policy != policySeen) {
                policySeen = policy;
                for (auto& c : clients_)
                    if (!policy->allows(c->address)) {
                        std::lock_guard lock(mutex_);
                        ++counts_.refusedClients;
                        c->dead = true;
                    }
            }
        }
        // i + 2 skips the listener and eventfd entries. POLLHUP and POLLERR also go to serve,
        // whose recv then reports the end or the error.
        for (std::size_t i = 0; i < polled; ++i) {
            Client& c = *clients_[i];
            if (!c.dead && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) && !serve(c))
                c.dead = true;
        }
        // Accepting after the client loop keeps new clients out of it, since fds has no entries
        // for them.
        if (fds[0].revents & POLLIN)
            acceptAll();
        const std::int64_t now = nowMs();
        for (auto& c : clients_) {
            // A waiting client is exempt, because its silence comes from the server.
            if (c->dead || c->waiting)
                continue;
            // Further bytes of the same unfinished request do not restart partialSinceMs. With the
            // 5000 ms default, half a header at t=1000 and nothing more closes the client on the
            // first round after t=6000.
            const bool partial =
                c->partialSinceMs != 0 && now - c->partialSinceMs > limits_.partialTimeoutMs;
            if (partial || now - c->lastBytesMs > limits_.idleTimeoutMs) {
                std::lock_guard lock(mutex_);
                ++counts_.closedIdle;
                c->dead = true;
            }
        }
        // Goes backwards, so each erase leaves the indexes still to visit unchanged.
        for (std::size_t i = clients_.size(); i-- > 0;)
            if (clients_[i]->dead)
                closeClient(i);
    }
}

// Also refreshes the open count under the lock for counts().
void ModbusServer::closeClient(std::size_t index) {
    ::close(clients_[index]->fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
    std::lock_guard lock(mutex_);
    counts_.open = static_cast<int>(clients_.size());
}

// Drains the whole accept backlog, since the listener is non-blocking; one copy of the policy
// serves the whole batch.
void ModbusServer::acceptAll() {
    std::shared_ptr<const ModbusSettings> policy;
    {
        std::lock_guard lock(mutex_);
        policy = policy_;
    }
    for (;;) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // none left, or no descriptor free: the next round tries again
        const std::uint32_t address = ntohl(sa.sin_addr.s_addr);
        // Held to the end of the iteration, because the counters and evictSilent need mutex_.
        std::lock_guard lock(mutex_);
        if (!policy->allows(address)) {
            ++counts_.refusedClients;
            ::close(fd);
            continue;
        }
        // At the limit a silent client is evicted to make room; when none qualifies, the new
        // connection is closed.
        if (static_cast<int>(clients_.size()) >= policy->maxConnections && !evictSilent()) {
            ++counts_.overLimit;
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->id = nextConnection_++;
        c->address = address;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
        c->peer = QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(ntohs(sa.sin_port));
        c->openedMs = c->lastBytesMs = nowMs();
        clients_.push_back(std::move(c));
        ++counts_.accepted;
        counts_.open = static_cast<int>(clients_.size());
    }
}

// A flood of connections that never ask anything must not lock real clients out until the idle
// time-out: the oldest of them that has had time to send a request and sent none makes room.
bool ModbusServer::evictSilent() {
    // A candidate is not dead, has never completed a request, is not waiting, and is at least
    // kSilentGraceMs old; the earliest opened of them goes. With clients opened at t=0 and t=200,
    // at t=600 both qualify and the one from t=0 goes, while at t=400 neither qualifies.
    const std::int64_t now = nowMs();
    Client* oldest = nullptr;
    for (auto& c : clients_)
        if (!c->dead && !c->answered && !c->waiting && now - c->openedMs >= kSilentGraceMs &&
            (!oldest || c->openedMs < oldest->openedMs))
            oldest = c.get();
    if (!oldest)
        return false;
    ::close(oldest->fd);
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [&](const auto& c) { return c.get() == oldest; });
    clients_.erase(it);
    ++counts_.evicted;
    return true;
}

// Reads into the buffer's free tail.
bool ModbusServer::serve(Client& c) {
    const ssize_t n =
        ::recv(c.fd, c.buffer.data() + c.size, static_cast<std::size_t>(kMaxAdu - c.size), 0);
    // 0 is the peer's orderly close.
    if (n == 0)
        return false;
    // A would-block or interrupted recv keeps the client; any other error closes it.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.size += static_cast<int>(n);
    c.lastBytesMs = nowMs();
    return answerFrames(c);
}

// Answers the buffer's whole requests in order and stops at a partial one or at a write handed to
// the window's thread; false means the client is to be closed.
bool ModbusServer::answerFrames(Client& c) {
    while (!c.waiting) {
        const std::span<const std::uint8_t> bytes(c.buffer.data(),
                                                  static_cast<std::size_t>(c.size));
        const FrameCut cut = cutFrame(bytes);
        if (cut.state == FrameCut::Malformed) {
            std::lock_guard lock(mutex_);
            ++counts_.closedMalformed;
            return false;
        }
        // The partial clock starts at the first held byte of a request and is cleared when the
        // buffer is empty.
        if (cut.state == FrameCut::Incomplete) {
            if (c.size == 0)
                c.partialSinceMs = 0;
            else if (c.partialSinceMs == 0)
                c.partialSinceMs = nowMs();
            return true;
        }
        const auto frame = bytes.first(static_cast<std::size_t>(cut.length));
        // Any whole frame, even one answered with an exception, exempts the client from eviction.
        c.answered = true;
        const ParsedRequest parsed = parseRequest(frame);
        // Copied under the lock, so a setImage or setPolicy during the answer cannot free what it
        // reads.
        std::shared_ptr<const ModbusImage> image;
        std::shared_ptr<const ModbusSettings> policy;
        {
            std::lock_guard lock(mutex_);
            image = image_;
            policy = policy_;
            ++counts_.requests;
        }
        ReadData data;
        // A parse exception is answered as it is, without looking at the image.
        Answer answer{parsed.exception, {}};
        if (answer.exception == 0)
            answer = answerRequest(parsed.request, *image, {policy->writes, policy->swappedFloats},
                                   data);
        bool sent = true;
        if (answer.isWrite()) {
            std::lock_guard lock(mutex_);
            // With the queue full the write is answered Busy rather than held.
            if (static_cast<int>(writes_.size()) >= limits_.maxWaitingWrites) {
                ++counts_.writesBusy;
                answer.exception = mbex::Busy;
            } else {
                const UnitImage* u = image->unit(parsed.request.unit);
                writes_.push_back(
                    {c.id, c.peer, parsed.request.unit, u ? u->serial : QString(), answer.coils});
                ++counts_.writesQueued;
                // This ends the enclosing loop and takes the socket out of poll until finishWrite
                // answers.
                c.waiting = true;
                std::memcpy(c.waitingFrame.data(), frame.data(), frame.size());
                c.waitingSize = cut.length;
                c.waitingRequest = parsed.request;
            }
        }
        if (answer.exception != 0) {
            std::lock_guard lock(mutex_);
            ++counts_.exceptions;
            // A write refused here still leaves its audit row, when there is room for it.
            const ModbusRequest& r = parsed.request;
            // Only a parsed 05 or 0F write gets a row. The room check also keeps out one refused
            // for a full queue. The row names the first coil, as I/O number address + 1 with the
            // first state asked, so coil address 0 becomes I/O 1.
            if ((r.function == 0x05 || r.function == 0x0F) && parsed.exception == 0 &&
                static_cast<int>(writes_.size()) < limits_.maxWaitingWrites) {
                const UnitImage* u = image->unit(r.unit);
                writes_.push_back({c.id,
                                   c.peer,
                                   r.unit,
                                   u ? u->serial : QString(),
                                   {{r.address + 1, !r.values.empty() && r.values[0]}},
                                   answer.exception});
            }
        }
        // A queued write sends nothing now; run sends its reply when finishWrite answers.
        if (answer.exception != 0) {
            sent = responder_->exception(c.fd, frame, answer.exception);
        } else if (!answer.isWrite())
            sent = responder_->read(c.fd, frame, parsed.request, data);
        // The bytes after the frame move to the buffer's start; a request behind a held write
        // stays there until the write is answered.
        std::memmove(c.buffer.data(), c.buffer.data() + cut.length,
                     static_cast<std::size_t>(c.size - cut.length));
        c.size -= cut.length;
        // Leftover bytes are a request begun now, so its partial clock starts again.
        c.partialSinceMs = c.size > 0 ? nowMs() : 0;
        if (!sent) {
            std::lock_guard lock(mutex_);
            ++counts_.closedSendFailed;
            return false;
        }
    }
    return true;
}

} // namespace telvara
