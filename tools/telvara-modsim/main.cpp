// telvara-modsim: simulated VOLK modules for commissioning and testing the Telvara panel.

#include "SimOptions.h"
#include "SimRunner.h"
#include "core/Version.h"

#include <chrono>
#include <cstdio>
#include <random>

#ifndef _WIN32
#include <csignal>
#include <ctime>
#include <pthread.h>
#else
#include <atomic>
#include <csignal>
#include <thread>
#endif

using namespace telvara::modsim;

namespace {

// Adds the line end and flushes at once, so that lines written from the module threads appear as
// they are made, also when the stream is a pipe.
void printLine(std::FILE* f, const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
    std::fflush(f);
}

// Said at start, so that a misbehaving module is not mistaken for a broken panel.
QString faultNote(SimFault f) {
    // Each text begins with a comma so that it can follow the seed directly in the start line;
    // None falls through to an empty string.
    switch (f) {
    case SimFault::None:
        break;
    case SimFault::NeverRead:
        return ", fault never-read";
    case SimFault::CutFrames:
        return ", fault cut-frames";
    case SimFault::Garbage:
        return ", fault garbage";
    case SimFault::ReconnectStorm:
        return ", fault reconnect-storm";
    }
    return {};
}

#ifdef _WIN32
// Set by the handler and polled by the main loop at least every 100 ms; the handler does nothing
// else.
std::atomic<bool> g_signalled{false};
void onSignal(int) {
    g_signalled = true;
}
#endif

} // namespace

// Exit status is 0 after help, version or a normal stop, and 2 for an argument error, after the
// message and the help text on stderr.
int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    ParsedArgs parsed = parseSimArgs(args);
    if (parsed.help) {
        std::fputs(simHelpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parsed.version) {
        printLine(stdout, QStringLiteral("telvara-modsim %1").arg(telvara::kVersion));
        return 0;
    }
    if (!parsed.error.isEmpty()) {
        // The error already ends in a line end and printLine adds another, so a blank line
        // separates it from the help text.
        printLine(stderr, "telvara-modsim: erro: " + parsed.error + '\n');
        std::fputs(simHelpText().toLocal8Bit().constData(), stderr);
        return 2;
    }
    SimOptions& o = parsed.options;
    // Without a given seed each run draws a new one; the start line below prints it, so the seed
    // of any run can be read back.
    if (!o.seedGiven)
        o.seed = std::random_device{}();

#ifndef _WIN32
    // The signals are taken by this thread alone, through sigtimedwait; the module threads
    // inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This must come before runner.start(): the module threads are created there and take this
    // mask, so SIGINT or SIGTERM stays pending for sigtimedwait instead of ending the process
    // through a module thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write on a connection the peer has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
#else
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#endif

    SimRunner runner(
        o, [](const QString& line) { printLine(stdout, line); },
        [](const QString& line) { printLine(stderr, line); });
    printLine(stderr, QString("telvara-modsim: %1 module(s) to %2:%3, seed %4%5")
                          .arg(o.modules.size())
                          .arg(QString::fromStdString(o.host))
                          .arg(o.port)
                          .arg(o.seed)
                          .arg(faultNote(o.fault)));
    runner.start();

    using Clock = std::chrono::steady_clock;
    // A duration of zero or less means run until a signal. Example: durationS 2.5 puts end 2.5 s
    // after now.
    const bool timed = o.durationS > 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(o.durationS));
    for (;;) {
        // Without a duration, wake once a minute for nothing but to wait again.
        auto left = timed ? end - Clock::now() : Clock::duration(std::chrono::minutes(1));
        // Only a timed run gets here, once its end has passed.
        if (left <= Clock::duration::zero())
            break;
#ifndef _WIN32
        // Example: 1.5 s left gives 1500000000 ns, so the timespec is {1, 500000000}.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec t{static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        // sigtimedwait returns the signal number when SIGINT or SIGTERM arrives; on timeout it
        // returns -1 and the loop recomputes the time left.
        if (sigtimedwait(&stopSignals, nullptr, &t) > 0)
            break;
#else
        if (g_signalled)
            break;
        // Sleeps at most 100 ms, so a signal is noticed within that.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
#endif
    }
    // stop() joins every module thread first, so the totals printed next are final.
    runner.stop();
    printLine(stderr, QString("telvara-modsim: stopped after %1 status frames, %2 commands, %3 "
                              "connections, %4 bytes sent")
                          .arg(runner.framesSent())
                          .arg(runner.commandsApplied())
                          .arg(runner.connects())
                          .arg(runner.bytesSent()));
    return 0;
}
