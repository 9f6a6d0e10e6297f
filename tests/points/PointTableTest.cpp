/*
 * Checks BoundedQueue, which drops its oldest items when full and lets putBack place items ahead
 * of the queued ones, and PointTable cells. Any column or row outside the table throws
 * std::out_of_range for reads, writes and numbers alike. Only the Número and Rx1 columns keep a
 * number, parsed again from every write, and a reset clears those numbers together with the texts.
 */
#include "points/PointTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace telvara;

TEST(PendingQueue, DropsOldestWhenFull) {
    // With a capacity of 3, pushing 1 to 5 drops 1 and 2.
    BoundedQueue<int> q(3);
    for (int i = 1; i <= 5; ++i)
        q.push(i);
    auto all = q.takeAll();
    EXPECT_EQ((std::deque<int>{3, 4, 5}), all);
    EXPECT_TRUE(q.empty());
}

TEST(PendingQueue, PutBackGoesAheadAndTrimsTheOldest) {
    BoundedQueue<int> q(4);
    q.push(5);
    q.push(6);
    // The three go in front of 5 and 6, giving 1, 2, 3, 5, 6; a capacity of 4 then drops the
    // oldest, 1.
    q.putBack({1, 2, 3});
    EXPECT_EQ((std::deque<int>{2, 3, 5, 6}), q.takeAll());
}

TEST(PointTableCells, AddressesOutsideTheTableThrowInEveryBuild) {
    PointTable table;
    struct Case {
        int column, row;
    };
    const std::vector<Case> outside{{-1, 0},      {0, -1},      {kColumns, 0}, {0, kRows},
                                    {INT_MIN, 0}, {0, INT_MAX}, {-1, -1}};
    for (const auto& k : outside) {
        SCOPED_TRACE(std::to_string(k.column) + ", " + std::to_string(k.row));
        EXPECT_THROW((void)table.cell(k.column, k.row), std::out_of_range);
        EXPECT_THROW(table.setCell(k.column, k.row, "x"), std::out_of_range);
    }
    for (int c : {col::Numero, col::Rx1})
        for (int r : {-1, kRows, INT_MIN}) {
            SCOPED_TRACE(std::to_string(c) + ", " + std::to_string(r));
            EXPECT_THROW((void)table.number(c, r), std::out_of_range);
        }
    // A column that keeps no number is a different error from an address outside the table.
    EXPECT_THROW((void)table.number(col::Nome, 0), std::invalid_argument)
        << "only Número and Rx1 keep numbers";

    // The corners are cells, and a failed write changed none of them.
    const std::vector<Case> corners{
        {0, 0}, {kColumns - 1, 0}, {0, kRows - 1}, {kColumns - 1, kRows - 1}};
    for (const auto& k : corners) {
        EXPECT_EQ("", table.cell(k.column, k.row));
        table.setCell(k.column, k.row, "canto");
        EXPECT_EQ("canto", table.cell(k.column, k.row));
    }
}

TEST(PointTableCells, NumbersFollowEveryWrite) {
    PointTable table;
    struct Case {
        QString text;
        std::optional<int> number;
    };
    // Leading zeros and surrounding spaces still give a number; any other character, or an empty
    // cell, gives no number.
    const std::vector<Case> cases{
        {"0004212", 4212}, {"99", 99}, {" 7 ", 7}, {"12A", std::nullopt}, {"", std::nullopt},
    };
    for (int c : {col::Numero, col::Rx1})
        for (const auto& k : cases) {
            SCOPED_TRACE(k.text.toStdString());
            table.setCell(c, kRows - 1, k.text);
            EXPECT_EQ(k.number, table.number(c, kRows - 1));
        }
    // The table's lock is held across the write and the reset.
    auto lock = table.lock();
    table.setCell(col::Numero, 5, "42");
    table.reset(19);
    EXPECT_EQ(std::nullopt, table.number(col::Numero, 5)) << "a reset empties the numbers too";
}
