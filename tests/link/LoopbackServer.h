#pragma once

#include "core/LocaleFormats.h"
#include "link/ModuleServer.h"
#include "points/PointTable.h"
#include "support/FakeClock.h"
#include "support/RecorderUi.h"

#include <gtest/gtest.h>

namespace telvara::test {

// The real module server on a free loopback port, with a table, a recorder and a fake clock.
class LoopbackServer : public ::testing::Test {
protected:
    PointTable table;
    RecorderUi ui;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    LocaleFormats formats = LocaleFormats::brazilian();
    ModuleServer server{table, ui, clock, formats};

    LoopbackServer() {
        server.setDefaultPort(0);
        server.start();
    }
    ~LoopbackServer() override { server.stop(); }
};

} // namespace telvara::test
