#pragma once

#include "core/ConfigRecord.h"

#include <QString>
#include <QStringList>

namespace telvara {

class Clock;
class EventLog;
class PointTable;
class TotalizerLog;

struct ShutDownResult {
    QString exportPath;   // empty when nothing was exported
    QStringList failures; // what each failing step said, in order
};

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

    // At close, once nothing adds to the queues: writes the queued events and totals, saves both
    // counters into the configuration record, then writes the event report file into folder.
    // Nothing is saved or exported when Bd_Valores holds no record. A failing step is noted and
    // the next ones still run, so a broken database still leaves the export of what was written.
    static ShutDownResult saveAtClose(EventLog& events, TotalizerLog& totals, ConfigRecord& config,
                                      PointTable& queued, const QString& folder,
                                      const Clock& clock);
};

} // namespace telvara
