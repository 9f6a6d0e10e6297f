/*
 * Keeps the point grid as one flat vector of texts, a parallel cache of the "Número" and "Rx1"
 * columns as numbers, and three bounded queues the network thread fills for the timers. Reset and
 * the queue changes check with assertHeld that the caller holds mutex. Takes and put-backs move
 * whole deques, so the lock is held only for a swap or a merge.
 */
#include "points/PointTable.h"

#include "core/IntText.h"

#include <cassert>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace telvara {

PointTable::PointTable()
    : cells_(static_cast<std::size_t>(kColumns) * kRows)
    , numbers_(2 * static_cast<std::size_t>(kRows)) {}

void PointTable::assertHeld() const {
    // Aborts even where assert is compiled out, so a call without the lock stops the program
    // instead of running on.
    if (!mutex.heldByThisThread()) {
        assert(!"point table used without its lock");
        std::abort();
    }
}

void PointTable::outOfRange(int column, int row) {
    throw std::out_of_range("point table cell [" + std::to_string(column) + ", " +
                            std::to_string(row) + "] outside columns 0 to " +
                            std::to_string(kColumns - 1) + " and rows 0 to " +
                            std::to_string(kRows - 1));
}

void PointTable::noNumbers(int column) {
    throw std::invalid_argument("point table column " + std::to_string(column) +
                                " keeps no numbers");
}

void PointTable::setCell(int column, int row, const QString& text) {
    cells_[cellIndex(column, row)] = text;
    ++changes_;
    // Keeps the number cache in step with the text, so number() never parses during the row scan.
    if (const int i = numberIndex(column, row); i >= 0)
        numbers_[static_cast<std::size_t>(i)] = toInt(text);
}

void PointTable::reset(int lastColumn) {
    assertHeld();
    // Columns past 22 are skipped and a negative lastColumn clears nothing; with lastColumn 19 the
    // "Número" numbers are cleared while those of "Rx1" (column 21) stay.
    for (int c = 0; c <= lastColumn && c < kColumns; ++c)
        for (int r = 0; r < kRows; ++r) {
            cells_[static_cast<std::size_t>(c) * kRows + r].clear();
            if (const int i = numberIndex(c, r); i >= 0)
                numbers_[static_cast<std::size_t>(i)].reset();
        }
    Total_disp = 0;
    ++changes_;
    // Modules already told the table was full will be told again after a reset.
    tableFullTold.clear();
    caption = kBareCaption;
    captionMayBeBare.store(true);
}

bool PointTable::TimerRegistraLog_Enabled() const {
    // Unlike the queue changes, these readers do not check the lock.
    return !events_.empty();
}
bool PointTable::TimerRegTot_Enabled() const {
    return !totals_.empty();
}

void PointTable::pushEvent(PendingEvent e) {
    assertHeld();
    // An item stamped by its producer keeps that moment; others take the table clock's time.
    if (!e.raisedAt.isValid())
        e.raisedAt = now_();
    events_.push(std::move(e));
}

void PointTable::pushTotal(PendingTotal t) {
    assertHeld();
    if (!t.raisedAt.isValid())
        t.raisedAt = now_();
    totals_.push(std::move(t));
}

void PointTable::pushAnalogReading(AnalogReading r) {
    assertHeld();
    if (!r.at.isValid())
        r.at = now_();
    readings_.push(std::move(r));
}

std::deque<AnalogReading> PointTable::takeAnalogReadings() {
    assertHeld();
    return readings_.takeAll();
}

std::deque<PendingEvent> PointTable::takeEvents() {
    assertHeld();
    return events_.takeAll();
}

std::deque<PendingTotal> PointTable::takeTotals() {
    assertHeld();
    return totals_.takeAll();
}

void PointTable::putBackEvents(std::deque<PendingEvent> events) {
    assertHeld();
    // Failed items go ahead of those queued since; with 1000 as capacity, putting 10 back in front
    // of 995 newer events drops the 5 oldest failed ones.
    events_.putBack(std::move(events));
}

void PointTable::putBackTotals(std::deque<PendingTotal> totals) {
    assertHeld();
    totals_.putBack(std::move(totals));
}

std::size_t PointTable::pendingEvents() const {
    return events_.size();
}
std::size_t PointTable::pendingTotals() const {
    return totals_.size();
}

} // namespace telvara
