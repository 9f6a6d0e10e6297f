/*
 * Runs a loop on its own thread that, once every periodMs or as soon as a stop is asked, takes the
 * recorder's pending samples and heard spans under the point-table lock, writes them through a
 * HistoryStore opened on first use, and trims one step. A failed pass hands everything back to the
 * recorder and drops the connection, so the next pass reopens it and tries the same data again.
 * The stop flag is guarded by m_ and wake_, and the error text has its own mutex so lastError can
 * be read from any thread.
 */
#include "history/HistoryWriter.h"

#include "points/PointTable.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>

namespace telvara {

HistoryWriter::HistoryWriter(PointTable& table, HistoryRecorder& recorder, QString databasePath,
                             const Clock& clock, Retention retention, int periodMs)
    : table_(table)
    , recorder_(recorder)
    , path_(std::move(databasePath))
    , clock_(clock)
    , retention_(retention)
    , periodMs_(periodMs) {}

HistoryWriter::~HistoryWriter() {
    stop();
}

void HistoryWriter::start() {
    if (thread_.joinable())
        return;
    // Cleared before the thread starts, so a writer started again after stop does not end after
    // its first pass.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void HistoryWriter::stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard g(m_);
        // Set under m_ so the wait's predicate in run cannot miss it between its check and its
        // sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

QString HistoryWriter::lastError() const {
    std::lock_guard g(errorMutex_);
    return lastError_;
}

void HistoryWriter::open() {
    // A non-null store means the connection is open; after a failure both are null and this
    // reopens them.
    if (store_)
        return;
    db_ = std::make_unique<SQLite::Database>(path_.toStdString(),
                                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // A commit survives a power cut, as every other write of the panel. The window's writes use
    // short tries; this thread may wait longer for them.
    db_->exec("PRAGMA synchronous = FULL");
    db_->setBusyTimeout(2000);
    store_ = std::make_unique<HistoryStore>(*db_, retention_);
}

bool HistoryWriter::pass() {
    std::deque<HistorySample> taken;
    std::vector<Heard> heard;
    {
        auto lock = table_.lock();
        taken = recorder_.take();
        heard = recorder_.takeHeard();
    }
    try {
        open();
        store_->write(taken, heard);
        written_ += static_cast<qint64>(taken.size());
        trimmed_ +=
            store_->trimStep(clock_.now().toMSecsSinceEpoch(), static_cast<int>(taken.size()));
        std::lock_guard g(errorMutex_);
        lastError_.clear();
        return true;
    } catch (const std::exception& e) {
        {
            auto lock = table_.lock();
            // Handed back under the same lock they were taken with, so the next pass writes them
            // again.
            recorder_.putBack(std::move(taken));
            recorder_.putBackHeard(std::move(heard));
        }
        // The store goes before the connection it refers to; open() builds both anew on the next
        // pass.
        store_.reset();
        db_.reset();
        std::lock_guard g(errorMutex_);
        lastError_ = QString::fromUtf8(e.what());
        return false;
    }
}

void HistoryWriter::run() {
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait_for(lock, std::chrono::milliseconds(periodMs_), [this] { return stopping_; });
        // Read while still holding m_, so a stop asked during the pass below gets one more pass
        // before the loop ends.
        const bool last = stopping_;
        lock.unlock();
        pass(); // also once a stop was asked: what the last frames brought
        if (last)
            return;
        lock.lock();
    }
}

} // namespace telvara
