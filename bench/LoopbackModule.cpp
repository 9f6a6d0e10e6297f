/*
 * Carries one simulated module's traffic to the panel over a loopback TCP stream bound to its own
 * source address. Outgoing bytes are the module's status frames or raw bytes written straight to
 * the stream. Incoming bytes go one at a time through a frame splitter, and each whole frame is
 * carried out by the simulated module. The splitter keeps a partial frame between calls, so each
 * reconnect, drain and discard resets it.
 */
#include "LoopbackModule.h"

#include <algorithm>
#include <chrono>

namespace telvara::bench {

std::string loopbackAddress(int k) {
    return "127.0." + std::to_string(k / 250) + "." + std::to_string(2 + k % 250);
}

LoopbackModule::LoopbackModule(const modsim::SimModel& model, const QString& serial,
                               std::string source)
    : module_(model, serial)
    , source_(std::move(source)) {}

void LoopbackModule::connect(std::uint16_t port, Narrow narrow) {
    disconnect();
    net::StreamOptions options;
    options.sourceAddress = source_;
    options.receiveBufferBytes = narrow.receiveBufferBytes;
    options.maxSegmentBytes = narrow.maxSegmentBytes;
    // Loopback connects or refuses at once.
    conn_ = net::TcpStream::connect("127.0.0.1", port, 2000, options);
    // A frame cut off on the old connection must not be completed by the new one's bytes.
    splitter_ = {};
}

void LoopbackModule::disconnect() {
    conn_.reset();
}

void LoopbackModule::sendStatus() {
    const QByteArray f = module_.statusFrame();
    send(std::string_view(f.constData(), static_cast<std::size_t>(f.size())));
}

void LoopbackModule::send(std::string_view bytes) {
    if (!conn_)
        throw net::NetError("not connected");
    conn_->write(bytes);
}

std::optional<LoopbackModule::Answer> LoopbackModule::awaitAnswer(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    if (!conn_)
        throw net::NetError("not connected");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Each wait gets only what is left of the one deadline, so many single bytes cannot
        // stretch the call past timeoutMs.
        if (!conn_->waitForData(left > 0 ? static_cast<int>(left) : 0))
            return std::nullopt;
        // Bytes after the frame stay in the stream for the next call.
        if (auto frame = splitter_.feed(static_cast<char>(conn_->readByte())))
            return Answer{*frame, module_.applyCommand(*frame, modsim::SimModule::Clock::now())};
    }
}

void LoopbackModule::drain(int ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (conn_ && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (conn_->waitForData(static_cast<int>(left)))
            conn_->readByte();
    }
    // Drained bytes never reach the splitter, and what it held is dropped, so the next awaitAnswer
    // starts clean.
    splitter_ = {};
}

void LoopbackModule::discard() {
    if (conn_)
        conn_->discardInput();
    splitter_ = {};
}

bool LoopbackModule::sendUntilAnswered(int maxFrames, int waitMs) {
    using Kind = modsim::SimModule::CommandResult::Kind;
    // The registering frame gets no answer, so the first waits are short; later ones grow in
    // case the panel is slow (a sanitizer build).
    int wait = 10;
    // With waitMs 300 the waits run 10, 20, 40, 80, 160, 300, 300 ms, one per frame sent.
    for (int k = 0; k < maxFrames; ++k, wait = std::min(2 * wait, waitMs)) {
        sendStatus();
        // A frame meant for another module is skipped; a missing answer means the next frame.
        while (const auto a = awaitAnswer(wait))
            if (a->result.kind == Kind::Idle || a->result.kind == Kind::Applied)
                return true;
    }
    return false;
}

} // namespace telvara::bench
