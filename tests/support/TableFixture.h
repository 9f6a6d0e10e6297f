#pragma once

#include "core/LocaleFormats.h"
#include "points/PointTable.h"
#include "support/FakeClock.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace telvara::test {

// A point table, a clock that moves only when told to and the Brazilian formats: what every
// test of the table's rules starts from.
class TableFixture : public ::testing::Test {
protected:
    PointTable table;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    LocaleFormats formats = LocaleFormats::brazilian();

    std::deque<PendingEvent> events() {
        auto l = table.lock();
        return table.takeEvents();
    }
    std::deque<PendingTotal> totals() {
        auto l = table.lock();
        return table.takeTotals();
    }
};

} // namespace telvara::test
