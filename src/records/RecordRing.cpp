/*
 * Keeps a database table and a report grid in step as a ring of R positions. writeRecords appends
 * records until the table holds R, then overwrites position n through the row identifiers in
 * rowids_. It advances the counter, wrapping from R to 1, and stores it in the same transaction.
 * Only after the commit does it update the grid, caption and selection. trimToRing, loadIntoGrid
 * and eraseAll reread or reset rowids_ so it matches the table. When trimToRing or eraseAll fails,
 * the transaction rolls back and the cursor is refreshed before the error is rethrown.
 */
#include "records/RecordRing.h"

#include "core/ConfigRecord.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace telvara {

RecordRing::RecordRing(Setup setup, QObject* parent)
    : QObject(parent)
    , setup_(std::move(setup))
    , grid_(setup_.ringSize, setup_.headers, setup_.editableFrom, this) {}

void RecordRing::open(const QString& databasePath, int openBusyTimeoutMs) {
    connection_.open(databasePath, setup_.table, openBusyTimeoutMs);
}

int RecordRing::nextRow() const {
    // With R = 100, counter 1 gives row 0 and counter 100 gives row 99, while counter 0 or 101
    // falls back to row 0.
    return counter_ >= 1 && counter_ <= setup_.ringSize ? counter_ - 1 : 0;
}

void RecordRing::setCaptionNumber(int n) {
    caption_ = setup_.captionPrefix + QString::number(n);
    emit captionChanged(caption_);
}

// After a failed write the table is read again, so the cursor matches what the file holds.
void RecordRing::recover(TableCursor& t) {
    try {
        t.refresh();
    } catch (...) {
        // The original error is the one to report.
    }
}

void RecordRing::readRowids() {
    rowids_ = table().rowids();
}

int RecordRing::trimToRing() {
    TableCursor& t = table();
    t.rewind();
    const int before = t.recordCount();
    if (before > setup_.ringSize) {
        try {
            Database::Transaction tx(connection_.database());
            // All records from the cursor position to the end are removed inside one transaction,
            // so a failure part-way removes none of them.
            t.moveTo(setup_.ringSize);
            while (!t.eof())
                t.remove();
            tx.commit();
        } catch (...) {
            recover(t);
            throw;
        }
    }
    readRowids();
    // Counted after the removal, so the result is 0 when the table already fit the ring.
    return before - t.recordCount();
}

std::pair<int, int> RecordRing::fillGrid(const std::function<bool(const TableCursor&)>& pass) {
    TableCursor& t = table();
    t.rewind();
    std::vector<QStringList> rows;
    // The limit counts listed rows, not records read, so with a filter more than R records may be
    // read to fill R rows.
    for (; !t.eof() && static_cast<int>(rows.size()) < setup_.ringSize; t.next()) {
        if (pass && !pass(t))
            continue;
        QStringList cells;
        for (const QString& c : setup_.columns)
            cells << t.text(c);
        rows.push_back(std::move(cells));
    }
    // The grid is cleared only after the whole table was read, so a read that throws leaves the
    // grid as it was.
    grid_.clearAll();
    for (std::size_t r = 0; r < rows.size(); ++r)
        grid_.setRow(static_cast<int>(r), rows[r]);
    return {t.recordCount(), static_cast<int>(rows.size())};
}

int RecordRing::loadIntoGrid() {
    const int count = fillGrid({}).first;
    readRowids();
    return count;
}

int RecordRing::listInto(const std::function<bool(const TableCursor&)>& pass) {
    return fillGrid(pass).second;
}

std::size_t RecordRing::writeRecords(std::size_t count, const Builder& build, Deadline deadline,
                                     const InTransaction& inTransaction) {
    if (count == 0)
        return 0;
    TableCursor& t = table();
    const int R = setup_.ringSize;
    struct Written {
        int number;
        QStringList cells;
    };
    std::vector<Written> written;
    written.reserve(count);
    // Kept so that a rollback can drop the identifiers this batch appends.
    const std::size_t storedBefore = rowids_.size();
    // A counter outside 1..R (never set, or saved by a run with another ring size) starts at 1.
    int n = nextRow() + 1;
    // A file locked by another program fails here, before anything changed.
    auto tx = std::make_unique<Database::Transaction>(connection_.database());
    try {
        for (std::size_t i = 0; i < count; ++i) {
            // The deadline is checked only from the second record on, so every call with count
            // above zero writes at least one.
            if (i > 0 && std::chrono::steady_clock::now() >= deadline)
                break;
            const QVariantList values = build(i, n);
            // With R = 3 and two stored records, the next write appends the third. Once three are
            // stored, counter 1 overwrites the record at rowids_[0].
            if (static_cast<int>(rowids_.size()) < R)
                rowids_.push_back(t.append(setup_.columns, values));
            else
                t.overwrite(rowids_[static_cast<std::size_t>(n - 1)], setup_.columns, values);
            QStringList cells;
            for (int c = 0; c < setup_.columns.size() && c < values.size(); ++c)
                cells << values[c].toString();
            written.push_back({n, std::move(cells)});
            // n = R wraps to 1, and any other n moves to n + 1.
            n = n + 1 > R ? 1 : n + 1;
        }
        // The stored counter is the number of the next record, committed together with the records
        // so both change or neither does.
        ConfigRecord::storeCounter(connection_.database(), setup_.counterColumn, n);
        if (inTransaction)
            inTransaction(connection_.database(), written.size());
        tx->commit();
    } catch (...) {
        tx.reset(); // rolled back: the records appended by this batch are gone again
        // Overwritten positions keep their identifiers, so only the appended ones are cut off.
        rowids_.resize(storedBefore);
        throw;
    }
    // The grid changes only after the commit, so a failed batch never shows rows the table does
    // not hold.
    for (const Written& w : written)
        grid_.setRow(w.number - 1, w.cells);
    counter_ = n;
    // The caption shows the last number written. written is never empty here, because at least one
    // record is written before any commit.
    setCaptionNumber(written.back().number);
    // The selection moves to the row the next record will fill.
    selectedRow_ = counter_ - 1;
    emit selectedRowChanged(selectedRow_);
    return written.size();
}

void RecordRing::eraseAll() {
    TableCursor& t = table();
    try {
        Database::Transaction tx(connection_.database());
        t.rewind();
        while (!t.eof())
            t.remove();
        // The reset counter is stored in the same transaction as the deletions.
        ConfigRecord::storeCounter(connection_.database(), setup_.counterColumn, 1);
        tx.commit();
    } catch (...) {
        recover(t);
        throw;
    }
    // Memory is reset only after the commit succeeded.
    rowids_.clear();
    counter_ = 1;
    selectedRow_ = 0;
    emit selectedRowChanged(0);
    grid_.clearAll();
}

} // namespace telvara
