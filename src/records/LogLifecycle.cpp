#include "records/LogLifecycle.h"

#include "records/EventLog.h"
#include "records/EventReport.h"
#include "records/TotalizerLog.h"

#include <functional>

namespace telvara {

StartupLoad LogLifecycle::loadAtStart(EventLog& events, TotalizerLog& totals,
                                      ConfigRecord& config) {
    StartupLoad s;
    // Positions beyond the ring can never be reached again by it, nor shown: those go, and
    // positions 1..R keep the numbering that the saved counter refers to.
    s.eventsRemoved = events.trimToRing();
    events.load();
    totals.load();
    s.configCreated = config.createIfMissing();
    s.config = config.read();
    events.setNum_evento(s.config.Ultimo_indice_registrado);
    totals.setNum_eventoT(s.config.Num_Totalizacoes);
    return s;
}

ShutDownResult LogLifecycle::saveAtClose(EventLog& events, TotalizerLog& totals,
                                         ConfigRecord& config, PointTable& queued,
                                         const QString& folder, const Clock& clock) {
    ShutDownResult done;
    const auto step = [&](const std::function<void()>& work) {
        try {
            work();
        } catch (const std::exception& e) {
            done.failures << QString::fromUtf8(e.what());
        }
    };
    bool configured = true; // when the table cannot be read, the export is still written
    step([&] { configured = config.exists(); });
    if (!configured)
        return done;
    step([&] {
        if (events.isOpen())
            events.TimerRegLogTimer(queued);
    });
    step([&] {
        if (totals.isOpen())
            totals.TimerRegTotTimer(queued);
    });
    step([&] { config.setCounters(events.Num_evento(), totals.Num_eventoT()); });
    step([&] {
        done.exportPath = EventReport::write(events.grid(), folder, clock, kSalvoPeloFechamento);
    });
    return done;
}

} // namespace telvara
