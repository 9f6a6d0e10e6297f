#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace telvara::test {

// A program the test runs. However the test ends, a failed assertion included, the program ends
// with this object: SIGTERM, then SIGKILL when it still runs five seconds later. Every wait is
// bounded.
class ChildProcess : public QProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() override { end(); }

    // Starts the program and waits until it runs.
    [[nodiscard]] testing::AssertionResult launch(const QString& program,
                                                  const QStringList& args = {}) {
        start(program, args);
        if (waitForStarted(10000))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << program.toStdString() << " did not start: " << errorString().toStdString();
    }

    // SIGTERM, as a service manager stops a program; true when it has ended within the limit.
    [[nodiscard]] bool stop(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (state() == NotRunning)
            return true;
        terminate();
        return waitForFinished(static_cast<int>(limit.count()));
    }
    // Ends the program whatever it takes.
    void end() {
        if (!stop(std::chrono::seconds(5))) {
            kill();
            waitForFinished(5000);
        }
    }

    // Reads standard output a line at a time, each to `line` without its line end, until `done`
    // holds or the limit passes; what `done` says then. The lines after the one that satisfied
    // `done` stay for the next reader.
    bool readLinesUntil(const std::function<void(const QByteArray&)>& line,
                        const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (!done() && canReadLine())
                line(readLine().trimmed());
            if (done() || std::chrono::steady_clock::now() >= end)
                return done();
            // A program that has ended has nothing more to say: no busy loop until the limit.
            if (!waitForReadyRead(100) && state() == NotRunning)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Reads standard error until it holds `text` or the limit passes.
    bool waitForError(const QString& text, std::chrono::milliseconds limit) {
        const ProcessChannel before = readChannel();
        setReadChannel(StandardError);
        const auto end = std::chrono::steady_clock::now() + limit;
        errors_ += QString::fromLocal8Bit(readAllStandardError());
        while (!errors_.contains(text) && std::chrono::steady_clock::now() < end) {
            if (!waitForReadyRead(100) && state() == NotRunning)
                break;
            errors_ += QString::fromLocal8Bit(readAllStandardError());
        }
        setReadChannel(before);
        return errors_.contains(text);
    }
    // What standard error said as far as waitForError read it.
    const QString& errors() const { return errors_; }

private:
    QString errors_;
};

} // namespace telvara::test
