#pragma once

#include "records/RecordRing.h"
#include "records/RecoveryFile.h"

#include <QDateTime>
#include <QString>

#include <cstddef>

namespace telvara {

class EventLog;
class TotalizerLog;

// Table of the keys of the recovered items already stored; emptied once the file is gone.
inline constexpr const char* kRecoveredKeysTable = "PendentesGravados";

// Writes what a shut-down left in the recovery file back into the logs, ahead of anything newer.
// Each item's key goes into the transaction that stores it, and the file goes only once every
// item it holds is stored: a replay cut short, by a busy file or a killed process, goes on where
// it stopped and stores nothing twice. A file that could not be read whole is kept aside, never
// deleted.
class RecoveryReplay {
public:
    explicit RecoveryReplay(QString path = {})
        : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // Reads the file at `path`. A file without our header, or with the header of another
    // version, is kept aside at once with nothing of it stored.
    void load(const QString& path, const QDateTime& now);
    // Items of the file not known to be stored yet.
    bool pending() const { return pending_; }

    // Writes what is not stored yet, events then totals, as much as the deadline allows; once
    // everything is stored, removes the file, or keeps it aside when some lines could not be
    // read. Returns whether nothing waits any more. Throws DatabaseError when the file does not
    // take the writes (nothing of that batch is then stored).
    bool step(EventLog& events, TotalizerLog& totals, const QDateTime& now,
              RecordRing::Deadline deadline = RecordRing::Deadline::max());

    // What the replay has to tell the operator, once: how many items it stored and what it kept
    // aside, where. Empty when there is nothing (new) to say.
    QString takeMessage();
    // Items stored by this replay (not those a replay cut short had stored already).
    std::size_t stored() const { return stored_; }

private:
    QString path_;
    RecoveryFile::Reading reading_;
    bool pending_ = false;
    std::size_t readItems_ = 0; // items the file holds that could be read
    std::size_t stored_ = 0;
    QString message_;
};

} // namespace telvara
