#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace telvara::bench {

// A server under measurement in a child process of its own session. The system shares the CPU
// fairly between sessions, so the simulated modules, however many threads they use, cannot
// starve a server that serves them all from one thread, just as modules that are devices of their
// own could not. The child is this program again with `args`; it prints "port N" once it listens,
// "key value" lines of its own figures when its standard input closes, and exits.
class ServerProcess {
public:
    ServerProcess(const std::string& program, const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    // CPU time the child has used so far, user and system.
    double cpuSeconds() const;
    // The child's resident memory now.
    long residentKb() const;
    // Asks the child to end and returns the figures it printed.
    std::map<std::string, double> finish();

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::uint16_t port_ = 0;
    std::string pending_;
};

// The child's side: prints the port and waits for its standard input to close.
void announcePort(std::uint16_t port);
void waitForEndOfInput();

} // namespace telvara::bench
