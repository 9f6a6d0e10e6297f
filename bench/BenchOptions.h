#pragma once

// The command line of a benchmark: its options, each with a value, --help, and nothing else. It
// is read whole before anything starts, so that --help or a mistyped option never runs a
// benchmark, starts a broker or a server, or makes a file.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace telvara::bench {

struct Option {
    const char* name; // "--seconds"; for an argument without a name, what the usage calls it
    std::function<bool(const char* value)> set; // false: a value the option does not take
};

// An option whose value is a number from `low` to `high`.
template <typename T> Option number(const char* name, T& target, T low, T high) {
    return {name, [&target, low, high](const char* text) {
                errno = 0;
                char* end = nullptr;
                const double v = std::strtod(text, &end);
                if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v < low ||
                    v > high || static_cast<double>(static_cast<T>(v)) != v)
                    return false;
                target = static_cast<T>(v);
                return true;
            }};
}

// Reads the command line: -1 to go on; otherwise the exit code to end with, 0 after --help (the
// usage on standard output), 2 after an unknown option, a missing or bad value or an argument too
// many (the reason and the usage on standard error). `positional`: the arguments taken without a
// name, in order.
inline int readOptions(int argc, char** argv, const char* usage, const std::vector<Option>& options,
                       const std::vector<Option>& positional = {}) {
    std::string program = argc > 0 ? argv[0] : "bench";
    program.erase(0, program.find_last_of('/') + 1);
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s\n\n%s", program.c_str(), why.c_str(), usage);
        return 2;
    };
    std::size_t positionals = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            const Option* found = nullptr;
            for (const Option& o : options)
                if (arg == o.name)
                    found = &o;
            if (!found)
                return refuse("unknown option \"" + arg + "\"");
            if (i + 1 >= argc)
                return refuse(arg + " needs a value");
            if (!found->set(argv[++i]))
                return refuse("bad value \"" + std::string(argv[i]) + "\" for " + arg);
            continue;
        }
        if (positionals >= positional.size())
            return refuse("unexpected argument \"" + arg + "\"");
        const Option& p = positional[positionals++];
        if (!p.set(argv[i]))
            return refuse("bad value \"" + arg + "\" for " + p.name);
    }
    return -1;
}

} // namespace telvara::bench
