#include "SimRunner.h"

#include "CommandFrameSplitter.h"
#include "SimModule.h"
#include "net/TcpStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace telvara::modsim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a module thread waits for input before looking at the clock and the stop flag.
constexpr milliseconds kWaitSlice{50};
// With several connections the thread waits on one at a time, this long at most.
constexpr milliseconds kTurnSlice{2};
// Bytes read in one go before the next status frame gets its turn, against a flooding panel.
constexpr std::size_t kReadBurst = 4096;
constexpr int kAnalogStep = 250;
// A cut frame's first write ends here, inside the status bytes and before the serial number of
// every model, so the panel meets a frame whose rest comes later.
constexpr qsizetype kCutAfter = 12;
constexpr milliseconds kMaxCutPause{100};
// A module that never reads keeps little room for the panel's answers, so they back up soon.
constexpr int kNeverReadBufferBytes = 4096;
constexpr std::size_t kGarbageChunk = 1024;
// Chunks written before the connections are read again, so a stop is not kept waiting.
constexpr int kGarbageChunksAtOnce = 16;

Clock::duration toDuration(double ms) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

struct Link {
    std::unique_ptr<net::TcpStream> stream;
    CommandFrameSplitter splitter;
};

QString name(const SimModel& m) {
    return QString::fromLatin1(m.name.data(), m.name.size());
}

// Frame bytes for people: printable ASCII as is, the rest as \xNN.
QString printable(const QByteArray& frame) {
    QString s;
    for (char c : frame) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F)
            s += QChar(b);
        else
            s += QString("\\x%1").arg(b, 2, 16, QChar('0'));
    }
    return s;
}

const char* resultName(SimModule::CommandResult::Kind k) {
    switch (k) {
    case SimModule::CommandResult::Kind::Applied:
        return "applied";
    case SimModule::CommandResult::Kind::Idle:
        return "idle";
    case SimModule::CommandResult::Kind::OtherModule:
        return "other";
    case SimModule::CommandResult::Kind::Refused:
        break;
    }
    return "refused";
}

// Input changes and analog values of one module over time.
class Stimulus {
public:
    Stimulus(const SimOptions& o, std::uint32_t seed, SimModule& m, Clock::time_point now)
        : inputs_(o.inputs)
        , analog_(o.analog)
        , rng_(seed)
        , start_(now)
        , next_(now + milliseconds(o.inputs.periodMs)) {
        if (inputs_.kind == InputMode::Kind::Static)
            m.setInputBits(inputs_.bits);
        if (m.model().analogPos > 0)
            for (int ch = 0; ch < 4; ++ch)
                m.setAnalog(ch, analog_.random ? uniform(0, SimModule::kAnalogMax)
                                               : analog_.values[static_cast<std::size_t>(ch)]);
    }

    // Brings the module's inputs and analog values up to `now`, before a status frame.
    void update(SimModule& m, Clock::time_point now) {
        const int n = m.model().inputs;
        if (inputs_.kind != InputMode::Kind::Static && now >= next_ && n > 0) {
            if (inputs_.kind == InputMode::Kind::Random) {
                for (int i = 0; i < n; ++i)
                    m.setInput(i, uniform(0, 1) == 1);
            } else {
                m.setInput(toggle_, !m.input(toggle_));
                toggle_ = (toggle_ + 1) % n;
            }
            next_ += milliseconds(inputs_.periodMs);
            if (next_ <= now)
                next_ = now + milliseconds(inputs_.periodMs);
        }
        if (analog_.random && m.model().analogPos > 0)
            for (int ch = 0; ch < 4; ++ch)
                m.setAnalog(ch, m.analog(ch) + uniform(-kAnalogStep, kAnalogStep));
        if (analog_.wavePeriodMs > 0 && m.model().analogPos > 0)
            for (int ch = 0; ch < 4; ++ch)
                m.setAnalog(ch, wave(now, ch));
    }

    // The wave's raw value of a channel at `now`, noise included.
    int wave(Clock::time_point now, int channel) {
        const double t = static_cast<double>(duration_cast<milliseconds>(now - start_).count());
        const double phase = 2 * std::numbers::pi * (t / analog_.wavePeriodMs + channel / 4.0);
        const int noise = analog_.noise > 0 ? uniform(-analog_.noise, analog_.noise) : 0;
        return static_cast<int>(std::lround(5000 + 4000 * std::sin(phase))) + noise;
    }

private:
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    InputMode inputs_;
    AnalogMode analog_;
    std::mt19937 rng_;
    Clock::time_point start_;
    Clock::time_point next_;
    int toggle_ = 0;
};

} // namespace

SimRunner::SimRunner(SimOptions options, Sink out, Sink err)
    : options_(std::move(options))
    , out_(std::move(out))
    , err_(std::move(err)) {}

SimRunner::~SimRunner() {
    stop();
}

void SimRunner::start() {
    stop();
    stopping_ = false;
    started_ = Clock::now();
    for (std::size_t i = 0; i < options_.modules.size(); ++i)
        threads_.emplace_back([this, i] { runModule(i); });
}

void SimRunner::stop() {
    {
        std::lock_guard g(stopMutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    for (auto& t : threads_)
        t.join();
    threads_.clear();
}

bool SimRunner::pause(Clock::duration d) {
    std::unique_lock l(stopMutex_);
    return !stopCv_.wait_for(l, d, [this] { return stopping_.load(); });
}

void SimRunner::writeLine(const Sink& sink, const QString& line) {
    if (!sink)
        return;
    std::lock_guard g(sinkMutex_);
    sink(line);
}

void SimRunner::runModule(std::size_t index) {
    const ModuleSpec& spec = options_.modules[index];
    SimModule module(*spec.model, spec.serial);
    for (const auto& [serial, output] : options_.stuckOutputs)
        if (serial == spec.serial && output <= spec.model->outputs)
            module.setStuck(output - 1);
    const QString who = name(*spec.model) + " " + module.serial();
    Stimulus stimulus(options_, options_.seed + static_cast<std::uint32_t>(index), module,
                      Clock::now());
    const QString target =
        QString::fromStdString(options_.host) + ":" + QString::number(options_.port);
    const SimFault fault = options_.fault;
    const bool storm = fault == SimFault::ReconnectStorm;
    net::StreamOptions streamOptions;
    streamOptions.sourceAddress = options_.sourceAddress;
    if (fault == SimFault::NeverRead)
        streamOptions.receiveBufferBytes = kNeverReadBufferBytes;

    const auto logFrame = [&](const char* dir, const QByteArray& frame, QJsonObject extra) {
        if (!options_.logJson)
            return;
        extra["t_ms"] = static_cast<qint64>(
            std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count());
        extra["dir"] = dir;
        extra["model"] = name(*spec.model);
        extra["serial"] = module.serial();
        extra["frame"] = QString::fromLatin1(frame);
        extra["outputs"] = module.outputBits();
        writeLine(out_, QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact)));
    };
    const auto nextStatusFrame = [&](Clock::time_point now) {
        module.tick(now);
        stimulus.update(module, now);
        return module.statusFrame();
    };
    const auto logSent = [&](const QByteArray& frame) {
        QJsonObject o{{"inputs", module.inputBits()}};
        if (spec.model->analogPos > 0)
            o["analog"] =
                QJsonArray{module.analog(0), module.analog(1), module.analog(2), module.analog(3)};
        logFrame("tx", frame, o);
    };
    const auto applyCommand = [&](const QByteArray& frame) {
        const auto r = module.applyCommand(frame, Clock::now());
        if (r.kind == SimModule::CommandResult::Kind::Applied)
            ++commandsApplied_;
        logFrame("rx", frame, QJsonObject{{"result", resultName(r.kind)}, {"detail", r.detail}});
        if (options_.verbose)
            writeLine(err_, who + ": " + printable(frame) + " -> " +
                                (r.detail == resultName(r.kind)
                                     ? r.detail
                                     : resultName(r.kind) + (": " + r.detail)));
    };

    // Every connection of the module: one module, one serial number, each status frame on all.
    std::vector<Link> links;
    const auto sendAll = [&](std::string_view bytes) {
        for (auto& l : links) {
            l.stream->write(bytes);
            bytesSent_ += bytes.size();
        }
    };
    const auto sendFrame = [&](const QByteArray& frame) {
        sendAll(view(frame));
        framesSent_ += links.size();
    };

    std::array<std::uint8_t, 1024> buffer{};
    // Reads what has arrived on one connection, a bounded amount so that the next status frame
    // gets its turn against a flooding panel.
    const auto readFrom = [&](Link& l, bool drop) {
        for (std::size_t total = 0; total < kReadBurst;) {
            const std::size_t n = l.stream->read(buffer, 0);
            if (n == 0)
                return;
            total += n;
            if (!drop)
                for (std::size_t k = 0; k < n; ++k)
                    if (auto frame = l.splitter.feed(static_cast<char>(buffer[k])))
                        applyCommand(*frame);
        }
    };
    // Reads what the connections receive until `until`, or less when something came.
    std::size_t turn = 0;
    const auto waitAndRead = [&](Clock::time_point until, bool drop) {
        const auto ms = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (links.size() == 1 && ms >= milliseconds(1)) {
            if (links[0].stream->waitForData(static_cast<int>(ms.count())))
                readFrom(links[0], drop);
            return;
        }
        bool any = false;
        for (auto& l : links)
            if (l.stream->waitForData(0)) {
                readFrom(l, drop);
                any = true;
            }
        if (any)
            return;
        if (ms < milliseconds(1)) { // the waits count whole milliseconds: sleep, not spin
            pause(until - Clock::now());
            return;
        }
        // One thread waits on one connection at a time, briefly, so the others are not kept.
        Link& l = links[turn++ % links.size()];
        if (l.stream->waitForData(static_cast<int>(std::min(ms, kTurnSlice).count())))
            readFrom(l, drop);
    };

    const auto runFrames = [&] {
        const Clock::duration interval = toDuration(options_.intervalMs);
        const bool cut = fault == SimFault::CutFrames;
        const Clock::duration cutPause = std::min<Clock::duration>(interval / 2, kMaxCutPause);
        auto nextFrame = Clock::now();
        // When the second part of a cut frame is due; none is due while `tail` is empty.
        Clock::time_point tailAt{};
        QByteArray tail;
        while (!stopping_) {
            const auto now = Clock::now();
            if (!tail.isEmpty() && now >= tailAt) {
                sendFrame(tail);
                tail.clear();
            }
            if (now >= nextFrame) {
                const QByteArray frame = nextStatusFrame(now);
                if (cut) {
                    sendAll(view(frame.left(kCutAfter + 1)));
                    tail = frame.mid(kCutAfter + 1);
                    tailAt = now + cutPause;
                } else {
                    sendFrame(frame);
                }
                logSent(frame);
                nextFrame += interval;
                if (nextFrame <= now) // late: carry on from now rather than burst
                    nextFrame = now + interval;
            }
            const auto until = std::min(
                {nextFrame, tail.isEmpty() ? nextFrame : tailAt, Clock::now() + kWaitSlice});
            if (fault == SimFault::NeverRead)
                pause(until - Clock::now());
            else
                waitAndRead(until, false);
        }
    };

    const auto runGarbage = [&] {
        const double rate = options_.garbageBytesPerSecond;
        // Written when this many are due (a hundredth of a second's worth), so a high rate does
        // not mean a write per byte.
        const auto step =
            std::clamp<std::uint64_t>(static_cast<std::uint64_t>(rate / 100), 1, kGarbageChunk);
        const auto maxDebt = static_cast<std::uint64_t>(rate / 4) + step;
        std::seed_seq seeds{options_.seed, static_cast<std::uint32_t>(index), 1u};
        std::mt19937 rng(seeds);
        std::uniform_int_distribution<int> anyButOne(0, 254);
        const auto start = Clock::now();
        std::uint64_t credited = 0;
        std::string chunk;
        while (!stopping_) {
            const auto due = static_cast<std::uint64_t>(
                rate * std::chrono::duration<double>(Clock::now() - start).count());
            if (due > credited + maxDebt) // far behind a slow panel: drop the debt, no burst
                credited = due - step;
            for (int n = 0; n < kGarbageChunksAtOnce && credited < due; ++n) {
                chunk.resize(std::min<std::uint64_t>(due - credited, kGarbageChunk));
                for (char& c : chunk) {
                    int b = anyButOne(rng);
                    if (b >= '<') // '<' would start a frame
                        ++b;
                    c = static_cast<char>(b);
                }
                sendAll(chunk);
                credited += chunk.size();
            }
            const auto next =
                start + toDuration(static_cast<double>(credited + step) * 1000.0 / rate);
            waitAndRead(std::min(next, Clock::now() + kWaitSlice), true);
        }
    };

    milliseconds backoff(options_.reconnectMinMs);
    QString lastFailure;
    bool announced = false;
    while (!stopping_) {
        bool wasConnected = false;
        try {
            links.clear();
            for (int k = 0; k < options_.connectionsPerModule; ++k) {
                links.push_back({net::TcpStream::connect(options_.host, options_.port,
                                                         options_.connectTimeoutMs, streamOptions),
                                 {}});
                ++connects_;
            }
            wasConnected = true;
            backoff = milliseconds(options_.reconnectMinMs);
            if (storm) {
                if (!announced)
                    writeLine(err_, who + ": connected to " + target +
                                        "; sending one frame a connection, over and over");
                announced = true;
                const QByteArray frame = nextStatusFrame(Clock::now());
                sendFrame(frame);
                logSent(frame);
                for (auto& l : links)
                    l.stream->close();
                continue;
            }
            QString how;
            if (links.size() > 1)
                how += QString(", %1 connections").arg(links.size());
            if (!options_.sourceAddress.empty())
                how += ", from " + QString::fromStdString(options_.sourceAddress);
            writeLine(err_, who + ": connected to " + target + how);
            lastFailure.clear();
            if (fault == SimFault::Garbage)
                runGarbage();
            else
                runFrames();
            return;
        } catch (const std::exception& e) {
            links.clear();
            const QString failure = QString::fromLocal8Bit(e.what());
            if (wasConnected && !storm)
                writeLine(err_, who + ": connection lost: " + failure);
            else if (failure != lastFailure) // a panel that is down is reported once
                writeLine(err_, who + ": " + failure + "; trying again");
            lastFailure = failure;
            if (wasConnected && storm)
                continue;
        }
        if (!pause(backoff))
            return;
        backoff = std::min(backoff * 2, milliseconds(options_.reconnectMaxMs));
    }
}

} // namespace telvara::modsim
