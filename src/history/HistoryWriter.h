#pragma once

#include "core/Clock.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryStore.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace telvara {

class PointTable;

// Writes the recorded history on a thread of its own, with its own connection: once a second it
// takes what the recorder holds (a swap under the point-table lock), stores it in one transaction
// and trims a small step. The window's thread never waits on these writes, whose commit with a
// full flush to disk can take longer than a window may stall; the window's own short write tries
// simply find the file busy now and then and try again at their next tick.
class HistoryWriter {
public:
    HistoryWriter(PointTable& table, HistoryRecorder& recorder, QString databasePath,
                  const Clock& clock, Retention retention = {}, int periodMs = 1000);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    void start();
    // Writes what is still held, then ends the thread. Bounded by the busy time-out.
    void stop();
    // One pass as the thread runs it: take, write, trim. Returns false on a failed write, whose
    // samples then wait for the next pass. For tests, with the thread stopped.
    bool pass();

    qint64 written() const { return written_.load(); }
    qint64 trimmed() const { return trimmed_.load(); }
    // The last failure's text, empty after a pass that wrote.
    QString lastError() const;

private:
    void run();
    void open();

    PointTable& table_;
    HistoryRecorder& recorder_;
    QString path_;
    const Clock& clock_;
    Retention retention_;
    int periodMs_;
    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<HistoryStore> store_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<qint64> written_{0};
    std::atomic<qint64> trimmed_{0};
    mutable std::mutex errorMutex_;
    QString lastError_;
};

} // namespace telvara
