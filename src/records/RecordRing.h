#pragma once

#include "core/TableConnection.h"
#include "records/ReportGridModel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace telvara {

// How long one step of a log's timer may spend adding records before it commits; what is left
// waits for the next tick, so the window never stands still for long.
inline constexpr std::chrono::milliseconds kWriteStep{25};

// A table used as a ring of R records beside a report grid of R rows: position n (1..R) is the
// n-th record in storage order and grid row n - 1. While the table holds fewer than R records a
// new record is appended; then record n overwrites position n. The counter is the number of the
// next record; it is stored into the configuration record in the same transaction as the records,
// so after a crash the next start resumes at the right position.
class RecordRing : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString table;
        QStringList columns; // table columns, in grid column order
        QStringList headers;
        int editableFrom;
        QString counterColumn; // in the configuration record
        QString captionPrefix;
        int ringSize;
    };

    RecordRing(Setup setup, QObject* parent);

    // Opens this owner's connection and table (at start, before anything is read).
    void open(const QString& databasePath, int openBusyTimeoutMs = kOpenBusyTimeoutMs);
    bool isOpen() const { return connection_.isOpen(); }
    TableConnection& connection() { return connection_; }

    int ringSize() const { return setup_.ringSize; }
    ReportGridModel& grid() { return grid_; }
    const ReportGridModel& grid() const { return grid_; }
    const QString& caption() const { return caption_; }
    int selectedRow() const { return selectedRow_; }
    // The grid row that the next record fills (a counter outside the ring starts at 1).
    int nextRow() const;

    // Removes the records after position R in storage order; returns how many went.
    int trimToRing();

    // Called once per record after its batch is committed, in the order written: the table's
    // columns, the record's values in that order and the moment it happened.
    using WrittenHook = std::function<void(const QStringList& columns, const QVariantList& values,
                                           const QDateTime& at)>;
    using Deadline = std::chrono::steady_clock::time_point;
    using InTransaction = std::function<void(Database& db, std::size_t written)>;
    void setWrittenHook(WrittenHook hook) { writtenHook_ = std::move(hook); }

signals:
    void captionChanged(const QString& caption);
    // The grid's selection moves to this row, keeping its column.
    void selectedRowChanged(int row);

protected:
    int counter() const { return counter_; }
    void setCounter(int next) { counter_ = next; }
    void setCaptionNumber(int n);

    // Reads every record into grid rows 0, 1, ... (at most R); returns the table's record count.
    int loadIntoGrid();
    // Empties the grid and fills it from row 0 with the records that pass; returns how many.
    int listInto(const std::function<bool(const TableCursor&)>& pass);

    // The values of the record numbered `number`, the index-th of this batch, in column order:
    // an int is stored as an integer, anything else as text.
    using Builder = std::function<QVariantList(std::size_t index, int number)>;
    // Writes records in order from the first, one ring position each, in one transaction, until
    // `count` are written or the deadline has passed (the first is always written); returns how
    // many. On failure nothing of the batch is stored, and the grid and the counter are unchanged.
    // `inTransaction`, given how many were written, adds its own rows to the same transaction.
    std::size_t writeRecords(std::size_t count, const Builder& build,
                             Deadline deadline = Deadline::max(),
                             const InTransaction& inTransaction = {});

    // Deletes every record and sets the counter (here and in the configuration record) to 1.
    void eraseAll();

    void notifyWritten(const QVariantList& values, const QDateTime& at) const {
        if (writtenHook_)
            writtenHook_(setup_.columns, values, at);
    }

private:
    TableCursor& table() { return connection_.table(); }
    void recover(TableCursor& t);
    // The storage order of the records, read without their values.
    void readRowids();
    // Reads the records in storage order into grid rows 0, 1, ... (at most R), those that pass;
    // returns the table's record count and how many were listed.
    std::pair<int, int> fillGrid(const std::function<bool(const TableCursor&)>& pass);

    Setup setup_;
    WrittenHook writtenHook_;
    ReportGridModel grid_;
    TableConnection connection_;
    // Row identifiers in storage order: position n is rowids_[n - 1]. Kept beside the writes, so
    // a record is found without reading the table.
    std::vector<qint64> rowids_;
    int counter_ = 1;
    QString caption_;
    int selectedRow_ = 0;
};

} // namespace telvara
