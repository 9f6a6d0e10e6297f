// telvara-superv-listen: stands in for the supervisory program. Accepts the panel's connections,
// splits what arrives into supervisory frames, checks their CRC and prints them.

#include "SupervFrameFormat.h"
#include "SupervFrameParser.h"

#include "core/Version.h"
#include "net/TcpServer.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <time.h>
#endif

namespace {

using telvara::SupervFrameParser;
using telvara::SupervParseEvent;

// The exit statuses and stderr lines promised here are those of parseOptions, Receiver and main; a
// change there must be matched here.
constexpr const char* kHelp =
    R"(Uso: telvara-superv-listen [opções]

Recebe os quadros que um painel Telvara repassa ao supervisório: escuta numa porta TCP em
todos os endereços IPv4, aceita qualquer número de conexões, separa cada fluxo de bytes em
quadros pela sua estrutura de blocos, confere o CRC-16 de cada quadro e o mostra.

Opções:
  --port N       porta TCP em que escuta (padrão 5100); 0 escolhe uma porta livre.
  --json         um objeto JSON por quadro, um por linha, em vez de uma tabela:
                   {"frame":N,"peer":"END","bytes":N,"row_count":N,"crc_ok":true|false,
                    "crc_received":"XXXX","crc_computed":"XXXX","rows":[[13 textos],...]}
                 os textos das células são convertidos de Latin-1 para UTF-8.
  --count N      sai após N quadros (com CRC bom ou ruim); 0 é nunca (padrão).
  --max-frame N  desiste de um quadro sem o byte final após N bytes (padrão 1048576).
  -h, --help     mostra este texto e sai.
  --version      mostra a versão e sai.

Saída: os quadros vão para a saída padrão. A saída de erros recebe, na primeira linha,
"listening on 0.0.0.0:PORTA" com a porta de fato usada, depois uma linha por conexão
aberta ou fechada, por quadro malformado (o fluxo se ressincroniza no próximo "$"), por
trecho de bytes fora de qualquer quadro e por quadro com CRC ruim.
SIGINT e SIGTERM encerram o programa corretamente. Código de saída: 0; 1 quando a porta
não pode ser usada; 2 para uma opção inválida.
)";

struct Options {
    std::uint16_t port = 5100;
    bool json = false;
    std::size_t count = 0;
    std::size_t maxFrame = SupervFrameParser::kDefaultMaxFrameBytes;
};

// Accepts unsigned decimal digits only: from_chars rejects a sign, p != end rejects trailing text,
// and the range check follows. Example: port "70000" parses but exceeds 65535, and "80x" stops at
// 'x'; both return false and leave value unchanged.
template <typename T> bool parseNumber(std::string_view text, T& value, T min, T max) {
    unsigned long long v = 0;
    const auto* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || text.empty() || v < static_cast<unsigned long long>(min) ||
        v > static_cast<unsigned long long>(max))
        return false;
    value = static_cast<T>(v);
    return true;
}

// Returns -1 to go on, else the exit status.
int parseOptions(int argc, char** argv, Options& o) {
    // Arguments are handled in order; help and version exit at once, and the first error returns
    // before later arguments are looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument by advancing i, so "--port 5200" uses two slots; with nothing
        // left it prints the error itself and returns nullptr, which callers turn into status 2.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "telvara-superv-listen: erro: %s precisa de um valor\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("telvara-superv-listen %s\n", telvara::kVersion);
            return 0;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--port") {
            const char* v = value("--port");
            if (!v || !parseNumber<std::uint16_t>(v, o.port, 0, 65535)) {
                // A missing value was already reported by value(), so only a bad one is reported
                // here.
                if (v)
                    std::fprintf(stderr,
                                 "telvara-superv-listen: erro: porta inválida \"%s\" (use 0 a "
                                 "65535)\n",
                                 v);
                return 2;
            }
        } else if (a == "--count") {
            const char* v = value("--count");
            if (!v || !parseNumber<std::size_t>(v, o.count, 0, 1'000'000'000)) {
                if (v)
                    std::fprintf(stderr,
                                 "telvara-superv-listen: erro: contagem inválida \"%s\" (use 0 a "
                                 "1000000000)\n",
                                 v);
                return 2;
            }
        } else if (a == "--max-frame") {
            const char* v = value("--max-frame");
            // The upper bound 1 << 30 is 1073741824, the figure in the message.
            if (!v || !parseNumber<std::size_t>(v, o.maxFrame, 6, std::size_t{1} << 30)) {
                if (v)
                    std::fprintf(stderr,
                                 "telvara-superv-listen: erro: limite de quadro inválido \"%s\" "
                                 "(use 6 a 1073741824)\n",
                                 v);
                return 2;
            }
        } else {
            std::fprintf(stderr, "telvara-superv-listen: erro: opção desconhecida \"%s\"\n\n",
                         argv[i]);
            std::fputs(kHelp, stderr);
            return 2;
        }
    }
    return -1;
}

// One parser per connection, one output.
class Receiver {
public:
    // Keeps a reference: the Options must outlive the Receiver, as in main where options is
    // declared first.
    explicit Receiver(const Options& o)
        : options_(o) {}

    void opened(telvara::net::Connection& c) {
        std::lock_guard g(mutex_);
        // Keyed by connection address, so the bytes of two panels never meet in one parser.
        parsers_[&c] = std::make_unique<SupervFrameParser>(options_.maxFrame);
        std::fprintf(stderr, "connection from %s\n", c.peerAddress().c_str());
    }

    // Copies the bytes into a string for feed.
    bool receive(telvara::net::Connection& c, std::span<const std::uint8_t> bytes) {
        const std::string chunk(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        handle(c, [&](SupervFrameParser& p) { return p.feed(chunk); });
        return true;
    }

    void closed(telvara::net::Connection& c) {
        // finish() lets the parser report what is left of the stream before the parser is removed.
        handle(c, [](SupervFrameParser& p) { return p.finish(); });
        std::lock_guard g(mutex_);
        parsers_.erase(&c);
        std::fprintf(stderr, "connection from %s closed\n", c.peerAddress().c_str());
    }

    bool done() const { return done_.load(); }

private:
    // The mutex is released while the parser runs, so one connection's parsing does not hold the
    // others; it is taken again for reporting, so the output of different connections never
    // interleaves and frame numbers follow output order.
    template <typename F> void handle(telvara::net::Connection& c, F parse) {
        SupervFrameParser* parser = nullptr;
        {
            std::lock_guard g(mutex_);
            auto it = parsers_.find(&c);
            if (it == parsers_.end())
                return;
            parser = it->second.get();
        }
        const auto events = parse(*parser);
        const std::string peer = c.peerAddress();
        std::lock_guard g(mutex_);
        for (const auto& e : events)
            report(e, peer);
    }

    void report(const SupervParseEvent& e, const std::string& peer) {
        // Once the count is reached every later event is dropped, from any connection, until main
        // sees done() within 100 ms.
        if (done_)
            return;
        switch (e.kind) {
        case SupervParseEvent::Kind::Malformed:
            std::fprintf(stderr, "malformed frame from %s: %s\n", peer.c_str(), e.message.c_str());
            return;
        case SupervParseEvent::Kind::Skipped:
            std::fprintf(stderr, "from %s: %s\n", peer.c_str(), e.message.c_str());
            return;
        case SupervParseEvent::Kind::Frame:
            break;
        }
        // Frames with a bad CRC are counted and printed too, as the help text says.
        ++frames_;
        if (!e.frame.crcOk())
            std::fprintf(stderr, "frame %zu from %s: bad CRC (received %04X, computed %04X)\n",
                         frames_, peer.c_str(), static_cast<unsigned>(e.frame.crcReceived),
                         static_cast<unsigned>(e.frame.crcComputed));
        const std::string text = options_.json ? telvara::formatFrameJson(e.frame, frames_, peer)
                                               : telvara::formatFrameTable(e.frame, frames_, peer);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        // Example: with --count 3 the third frame is printed and then done_ is set; a count of 0
        // never sets it.
        if (options_.count != 0 && frames_ >= options_.count)
            done_ = true;
    }

    const Options& options_;
    std::mutex mutex_;
    // An entry lives from a connection's open to its close; handle() ignores a connection with no
    // entry.
    std::map<const telvara::net::Connection*, std::unique_ptr<SupervFrameParser>> parsers_;
    std::size_t frames_ = 0;
    std::atomic<bool> done_{false};
};

#ifdef _WIN32
std::atomic<bool> g_signalled{false};
extern "C" void onSignal(int) {
    g_signalled = true;
}
#endif

} // namespace

int main(int argc, char** argv) {
    Options options;
    // parseOptions returns -1 to go on, otherwise the exit status.
    if (const int status = parseOptions(argc, argv, options); status >= 0)
        return status;

#ifndef _WIN32
    // Every thread inherits the blocked signals; only the loop below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This must come before server.start(), so that the threads created from then on take the
    // mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#else
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#endif

    Receiver receiver(options);
    telvara::net::ServerLimits limits;
    // The panel sends only while modules are registered: a quiet panel keeps its connection.
    limits.idleTimeoutMs = 0;
    telvara::net::TcpServer server(
        {
            .onConnect = [&](telvara::net::Connection& c) { receiver.opened(c); },
            .onReceive =
                [&](telvara::net::Connection& c, std::span<const std::uint8_t> bytes) {
                    return receiver.receive(c, bytes);
                },
            .onException =
                [](telvara::net::Connection& c, const std::exception& e) {
                    std::fprintf(stderr, "connection from %s: %s\n", c.peerAddress().c_str(),
                                 e.what());
                },
            .onDisconnect = [&](telvara::net::Connection& c) { receiver.closed(c); },
            .onRefused = {},
        },
        limits);
    try {
        // Port 0 lets the system choose; boundPort() reports the port actually used.
        server.start(options.port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvara-superv-listen: cannot listen on port %u: %s\n",
                     static_cast<unsigned>(options.port), e.what());
        return 1;
    }
    // Flushed at once, so a script waiting for this first line can read the port straight away.
    std::fprintf(stderr, "listening on 0.0.0.0:%u\n", static_cast<unsigned>(server.boundPort()));
    std::fflush(stderr);

    // The loop ends when the frame count is reached, checked at least every 100 ms, or on SIGINT
    // or SIGTERM.
    while (!receiver.done()) {
#ifndef _WIN32
        const timespec wait{0, 100'000'000};
        // Returns the signal number when one arrives; on timeout it returns -1 and the count is
        // checked again.
        if (sigtimedwait(&signals, nullptr, &wait) > 0)
            break;
#else
        if (g_signalled)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
#endif
    }
    // The exit status is 0 for a count reached and for a signal alike.
    server.stop();
    return 0;
}
