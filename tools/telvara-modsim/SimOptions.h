#pragma once

#include "SimModel.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace telvara::modsim {

struct InputMode {
    enum class Kind { Static, Random, Toggle };
    Kind kind = Kind::Static;
    QString bits;     // Static: '1'/'0' per input, input 1 first
    int periodMs = 0; // Random, Toggle
};

struct AnalogMode {
    bool random = false;
    std::array<int, 4> values{}; // raw 0-9999, when not random
    // A slow sine wave around mid-scale, each channel a quarter period after the one before,
    // with uniform noise of up to `noise` raw units; a period of 0 is no wave.
    int wavePeriodMs = 0;
    int noise = 0;
};

// A way for every module to misbehave, to try a panel against it.
enum class SimFault {
    None,
    NeverRead,      // sends its status frames, reads nothing
    CutFrames,      // each status frame in two writes with a pause between
    Garbage,        // random bytes without '<' instead of frames
    ReconnectStorm, // connect, one frame, close, over and over
};

struct ModuleSpec {
    const SimModel* model = nullptr;
    QString serial; // five digits
};

// Everything the simulator is told on its command line.
struct SimOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 5000;
    std::vector<ModuleSpec> modules;
    double intervalMs = 500; // > 0; fractions give more than 1000 frames a second
    InputMode inputs;
    AnalogMode analog;
    std::uint32_t seed = 0;
    bool seedGiven = false;
    bool verbose = false;
    bool logJson = false;
    double durationS = 0; // 0: until SIGINT or SIGTERM
    int connectTimeoutMs = 2000;
    int reconnectMinMs = 250; // back-off after a lost or refused connection, doubling
    int reconnectMaxMs = 5000;
    SimFault fault = SimFault::None;
    int garbageBytesPerSecond = 100000; // per connection, with SimFault::Garbage
    // One module, one serial number, this many connections, each carrying every status frame.
    int connectionsPerModule = 1;
    std::string sourceAddress; // local IPv4 address of every connection; empty: any
    // Outputs that never take a command, so their modules keep reporting the old state: the
    // serial number (five digits) and the output, from 1.
    std::vector<std::pair<QString, int>> stuckOutputs;
};

struct ParsedArgs {
    SimOptions options;
    bool help = false;
    bool version = false;
    QString error; // empty when the arguments are good
};

// `args` without the program name.
ParsedArgs parseSimArgs(const QStringList& args);
QString simHelpText();

} // namespace telvara::modsim
