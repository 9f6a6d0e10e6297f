#pragma once

#include "e2e/Desktop.h"
#include "support/DataFolder.h"
#include "support/FreePort.h"
#include "support/PanelProgram.h"
#include "support/SimulatorProgram.h"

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
};

} // namespace telvara::test
