#pragma once

#include "core/ConfigRecord.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>

namespace telvara {

class Clock;
class EventLog;
class PointTable;
class TotalizerLog;

struct ShutDownResult {
    QString exportPath;   // empty when nothing was exported
    QStringList failures; // what each failing step said, in order
    QString recoveryPath; // empty when the database took everything
    std::size_t recovered = 0;
};

// How long a shut-down keeps trying to write the queues into a busy database before what is left
// goes to the recovery file; the whole shut-down stays within 5 s.
inline constexpr std::chrono::milliseconds kShutDownWrites{3000};

struct StartupLoad {
    ConfigValues config;
    bool configCreated = false;
    int eventsRemoved = 0;
};

// What the main window does with the logs and the configuration record when it is shown and
// when it closes, once the three tables are open.
class LogLifecycle {
public:
    // At start, once the tables are open: trims the event table to the ring, loads both logs into
    // their grids and captions, creates the configuration record when Bd_Valores is empty and reads
    // it, and sets Num_evento and Num_eventoT from it. Port, host and password are left to the
    // caller.
    static StartupLoad loadAtStart(EventLog& events, TotalizerLog& totals, ConfigRecord& config);

    // At close, once nothing adds to the queues: writes the queued events and totals, trying a
    // busy database again for up to `writes`, saves both counters into the configuration record,
    // then writes the event report file into folder, with the events still queued after the
    // grid's. What is still queued then goes to the recovery file. Nothing is saved or exported
    // when Bd_Valores holds no record. A failing step is noted once and the next ones still run,
    // so a broken database still leaves the export and keeps the queue. `recoveredFirst`, when
    // given, writes what the last shut-down left and returns whether nothing of it waits: the
    // queues wait behind it, and join its file when it cannot finish.
    static ShutDownResult saveAtClose(EventLog& events, TotalizerLog& totals, ConfigRecord& config,
                                      PointTable& queued, const QString& folder, const Clock& clock,
                                      const QString& recoveryPath,
                                      std::chrono::milliseconds writes = kShutDownWrites,
                                      const std::function<bool()>& recoveredFirst = {});
};

} // namespace telvara
