#pragma once

#include "e2e/Desktop.h"
#include "support/DataFolder.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/SimulatorProgram.h"
#include "support/SqlProbe.h"

#include <gtest/gtest.h>

namespace telvara::test {

// The real panel and the module simulator on a desktop of the test's own, everything ended
// however the test ends.
class PanelOnDesktopTest : public ::testing::Test {
protected:
    DataFolder data;
    std::uint16_t port = freePort();
    Desktop desktop;
    PanelProgram panel;
    SimulatorProgram modsim;

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(desktop.startForTest()); }
    void TearDown() override {
        modsim.end();
        panel.end();
        desktop.stop();
    }

    // The panel from the assets folder, in Portuguese; standard error to the file when one is
    // given, as `telvara-panel 2>file`.
    [[nodiscard]] testing::AssertionResult startPanel(const QString& errorFile = {}) {
        if (!errorFile.isEmpty())
            panel.setStandardErrorFile(errorFile);
        return panel.launch(TELVARA_PANEL_EXE, data,
                            {.workingFolder = TELVARA_ASSETS_DIR,
                             .environment =
                                 [this](QProcessEnvironment& env) {
                                     desktop.addTo(env);
                                     env.insert("LC_ALL", "pt_BR.UTF-8");
                                     env.insert("LANG", "pt_BR.UTF-8");
                                 },
                             .channels = errorFile.isEmpty() ? QProcess::ForwardedErrorChannel
                                                             : QProcess::SeparateChannels});
    }
    std::optional<Accessible> waitFor(const QString& role, const QString& name,
                                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return desktop.waitFor(role, name, limit);
    }
    // The window the manager has given the keyboard, once it is this one.
    bool becomesActive(const QString& window,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return !window.isEmpty() &&
               eventually([&] { return desktop.activeWindow() == window.toUInt(); }, limit, kLook);
    }
    // The caption of the window that has the keyboard, for a failure's message.
    std::string active() {
        return desktop.xdotool({"getwindowname", QString::number(desktop.activeWindow())})
            .toStdString();
    }
    void type(const QString& text) { desktop.xdotool({"type", "--delay", "150", text}); }
    void keys(const QStringList& keys) {
        desktop.xdotool(QStringList{"key", "--delay", "60"} + keys);
    }
    std::vector<QStringList> query(const char* sql) { return sqlRows(data.database(), sql); }
};

} // namespace telvara::test
