/*
 * Orders the logs' work at start and at close. loadAtStart trims the event table, loads both logs,
 * creates and reads the configuration record and seeds both counters from it. saveAtClose drains
 * the point table's queues into the database until they are empty or a deadline passes, then saves
 * the counters and writes the event report. It then moves whatever is still queued into the
 * recovery file. Each step's exception is collected into ShutDownResult.failures instead of
 * stopping the steps after it.
 */
#include "records/LogLifecycle.h"

#include "points/PointTable.h"
#include "records/EventLog.h"
#include "records/EventReport.h"
#include "records/RecoveryFile.h"
#include "records/TotalizerLog.h"

#include <functional>
#include <thread>

namespace telvara {

StartupLoad LogLifecycle::loadAtStart(EventLog& events, TotalizerLog& totals,
                                      ConfigRecord& config) {
    StartupLoad s;
    // Positions beyond the ring can never be reached again by it, nor shown: those go, and
    // positions 1..R keep the numbering that the saved counter refers to.
    s.eventsRemoved = events.trimToRing();
    events.load();
    totals.load();
    // createIfMissing runs before read, so read finds a record even on the very first start.
    s.configCreated = config.createIfMissing();
    s.config = config.read();
    events.setNum_evento(s.config.Ultimo_indice_registrado);
    totals.setNum_eventoT(s.config.Num_Totalizacoes);
    return s;
}

ShutDownResult LogLifecycle::saveAtClose(EventLog& events, TotalizerLog& totals,
                                         ConfigRecord& config, PointTable& queued,
                                         const QString& folder, const Clock& clock,
                                         const QString& recoveryPath,
                                         std::chrono::milliseconds writes,
                                         const std::function<bool()>& recoveredFirst) {
    ShutDownResult done;
    // A message repeated by several passes of the loop is listed once, so a database that stays
    // busy until the deadline adds one entry, not one per pass.
    const auto note = [&](const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        if (!done.failures.contains(text))
            done.failures << text;
    };
    const auto step = [&](const std::function<void()>& work) {
        try {
            work();
        } catch (const std::exception& e) {
            note(e);
        }
    };
    bool configured = true; // when the table cannot be read, the export is still written
    step([&] { configured = config.exists(); });
    if (configured) {
        const auto deadline = std::chrono::steady_clock::now() + writes;
        // The queue sizes are read under the point-table lock. A log that is not open does not
        // count, so its queue cannot keep the loop running.
        const auto pending = [&] {
            auto lock = queued.lock();
            return (events.isOpen() && queued.pendingEvents() > 0) ||
                   (totals.isOpen() && queued.pendingTotals() > 0);
        };
        // With no recoveredFirst, recovered starts true, and the loop only drains the queues.
        bool recovered = !recoveredFirst;
        while (!recovered || pending()) {
            bool failed = false;
            // Unlike step, tick also marks the pass as failed so that the loop pauses before
            // retrying.
            const auto tick = [&](const std::function<void()>& work) {
                try {
                    work();
                } catch (const std::exception& e) {
                    note(e);
                    failed = true;
                }
            };
            if (!recovered)
                tick([&] { recovered = recoveredFirst(); });
            // Nothing newer goes before what the last shut-down left.
            if (recovered && events.isOpen())
                tick([&] { events.TimerRegLogTimer(queued); });
            if (recovered && totals.isOpen())
                tick([&] { totals.TimerRegTotTimer(queued); });
            // The deadline is checked after a pass, so at least one pass runs even when writes is
            // zero.
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            if (failed) // busy: each try waits the database's short time-out; pause a little more
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The counters are saved even when the loop stopped at the deadline with items still
        // queued.
        step([&] { config.setCounters(events.Num_evento(), totals.Num_eventoT()); });
    }
    RecoveryFile::Items left;
    {
        // Both queues are emptied under one lock, so no item can be added to one between the two
        // takes.
        auto lock = queued.lock();
        left.events = queued.takeEvents();
        left.totals = queued.takeTotals();
    }
    if (configured)
        step([&] {
            // The events still queued are passed as waiting rows, so the report lists them after
            // the grid's rows even though they never reached the table.
            done.exportPath = EventReport::write(events.grid(), folder, clock, kSalvoPeloFechamento,
                                                 events.waitingRows(left.events));
        });
    // This step runs even when the configuration is missing, so queued items are kept. If append
    // throws, recoveryPath stays empty and recovered stays 0.
    if (!left.empty())
        step([&] {
            RecoveryFile::append(recoveryPath, left, clock.now());
            done.recoveryPath = recoveryPath;
            done.recovered = left.events.size() + left.totals.size();
        });
    return done;
}

} // namespace telvara
