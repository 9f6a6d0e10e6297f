#pragma once

#include "support/ChildProcess.h"
#include "support/DataFolder.h"

#include <QProcessEnvironment>

#include <chrono>
#include <functional>
#include <optional>

namespace telvara::test {

// How telvara-panel is started beyond its data folder.
struct PanelStart {
    // Where it looks for its pictures and sound first.
    QString workingFolder{};
    // Offscreen unless this changes it: a desktop's display, a workstation's locale.
    std::function<void(QProcessEnvironment&)> environment{};
    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel;
    // Runs in the child before the panel does: limits on what the panel may use.
    std::function<void()> inChild{};
};

// telvara-panel on a data folder of the test's own.
class PanelProgram : public ChildProcess {
public:
    [[nodiscard]] testing::AssertionResult launch(const QString& program, const DataFolder& data,
                                                  const PanelStart& how = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TELVARA_ROOT"), data.root());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (how.environment)
            how.environment(env);
        setProcessEnvironment(env);
        if (!how.workingFolder.isEmpty())
            setWorkingDirectory(how.workingFolder);
        setProcessChannelMode(how.channels);
        if (how.inChild)
            setChildProcessModifier(how.inChild);
        return ChildProcess::launch(program);
    }

    // SIGTERM; the time the panel took to end, nullopt when it did not end within the limit.
    std::optional<std::chrono::milliseconds>
    stopTimed(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto sent = std::chrono::steady_clock::now();
        if (!stop(limit))
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - sent);
    }
};

} // namespace telvara::test
