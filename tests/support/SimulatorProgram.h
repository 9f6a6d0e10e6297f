#pragma once

#include "support/ChildProcess.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

namespace telvara::test {

// A line of the simulator's log saying that the panel answered a frame of one of its modules.
inline bool isAnswer(const QJsonObject& report) {
    return report[QLatin1String("dir")] == QLatin1String("rx") &&
           (report[QLatin1String("result")] == QLatin1String("idle") ||
            report[QLatin1String("result")] == QLatin1String("applied"));
}

// telvara-modsim, its log a JSON object a line on standard output.
class SimulatorProgram : public ChildProcess {
public:
    // Modules as the simulator's options name them, connecting to the port on loopback, each
    // sending a status frame every `intervalMs`.
    [[nodiscard]] testing::AssertionResult launch(const QString& program, std::uint16_t port,
                                                  const QStringList& modules,
                                                  int intervalMs = 200) {
        return ChildProcess::launch(
            program, QStringList{QStringLiteral("--port"), QString::number(port),
                                 QStringLiteral("--interval"), QString::number(intervalMs),
                                 QStringLiteral("--log-json")} +
                         modules);
    }

    // Reads the log, each report to `each`, until `done` holds or the limit passes.
    bool readReportsUntil(const std::function<void(const QJsonObject&)>& each,
                          const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return readLinesUntil(
            [&](const QByteArray& line) { each(QJsonDocument::fromJson(line).object()); }, done,
            limit);
    }
    // Reads the log up to the first report for which `wanted` holds.
    bool waitForReport(const std::function<bool(const QJsonObject&)>& wanted,
                       std::chrono::milliseconds limit) {
        bool found = false;
        return readReportsUntil([&](const QJsonObject& o) { found = wanted(o); },
                                [&] { return found; }, limit);
    }
};

} // namespace telvara::test
