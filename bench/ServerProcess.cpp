/*
 * Starts a child program in a session of its own, with pipes on its standard input and output, and
 * reads the "port N" line it prints first. Later it closes the child's input and collects the "key
 * value" lines the child prints before exiting. readLine keeps bytes that arrive after a line in
 * pending_, so the next call gets them. cpuSeconds and residentKb read the child's /proc entries
 * by pid_. After finish sets pid_ to -1, later calls, including the destructor's, return an empty
 * map.
 */
#include "ServerProcess.h"

#include "ResidentMemory.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace telvara::bench {

namespace {

// One line from the child within the time limit, without the line end; empty when none came.
std::string readLine(int fd, std::string& pending, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so repeated polls share one overall limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        // A timeout or a failed poll loops back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[256];
        const auto n = ::read(fd, buffer, sizeof buffer);
        // End of file or a read error ends the wait, and any partial line stays in pending.
        if (n <= 0)
            return {};
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard input becomes the read end of in and standard output the write end of
    // out. The unused ends are closed, so the child sees end of input when the parent closes
    // toChild_.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int r = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    // The parent has already closed its copies of the child's ends, so reads on fromChild_ reach
    // end of file once the child exits.
    toChild_ = in[1];
    fromChild_ = out[0];
    if (r != 0)
        throw std::runtime_error("could not start " + program);
    const std::string line = readLine(fromChild_, pending_, std::chrono::seconds(10));
    if (line.rfind("port ", 0) != 0)
        throw std::runtime_error("the server process did not start: " + line);
    // For example, the line "port 8080" gives 8080.
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
}

ServerProcess::~ServerProcess() {
    finish();
}

double ServerProcess::cpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string text;
    std::getline(f, text);
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 are user and system time in clock ticks.
    for (int k = 3; k <= 15 && rest >> field; ++k)
        if (k == 14 || k == 15)
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long ServerProcess::residentKb() const {
    return ::residentKb(std::to_string(pid_));
}

std::map<std::string, double> ServerProcess::finish() {
    std::map<std::string, double> figures;
    if (pid_ < 0)
        return figures;
    ::close(toChild_);
    for (;;) {
        const std::string line = readLine(fromChild_, pending_, std::chrono::seconds(10));
        // An empty line, end of file or ten seconds of silence ends collection.
        if (line.empty())
            break;
        const auto blank = line.find(' ');
        if (blank != std::string::npos)
            figures[line.substr(0, blank)] = std::atof(line.c_str() + blank + 1);
    }
    ::close(fromChild_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return figures;
}

void announcePort(std::uint16_t port) {
    std::printf("port %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
}

// Reads and discards standard input until end of file or an error, which comes when the parent's
// finish closes the pipe.
void waitForEndOfInput() {
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
}

} // namespace telvara::bench
