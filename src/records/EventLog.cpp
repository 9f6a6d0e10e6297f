/*
 * Turns pending events into records of the BD_Eventos ring through RecordRing: values builds the
 * nine column values of one event, and writeEvents lets writeRecords number and write them within
 * a deadline, then announces each written record with its moment. Direct calls write without a
 * time limit, while recovery and the timer have one. The timer path goes through writeQueued with
 * the point table, so what is not written returns to the queue.
 */
#include "records/EventLog.h"

#include "core/DatabaseSchema.h"
#include "points/PointTable.h"
#include "records/EventReport.h"
#include "records/QueueDrain.h"

namespace telvara {

EventLog::EventLog(const Clock& clock, LocaleFormats formats, int ringSize, QObject* parent)
    : RecordRing(
          Setup{QLatin1String(table::BD_Eventos),
                {QStringLiteral("Indice"), QStringLiteral("Tipo_evento"),
                 QStringLiteral("Descricao"), QStringLiteral("Nome"), QStringLiteral("Ip_causador"),
                 QStringLiteral("Ns_causador"), QStringLiteral("Data_evento"),
                 QStringLiteral("Hora_evento"), QStringLiteral("Acao")},
                kEventGridHeaders,
                8,
                QStringLiteral("Ultimo_indice_registrado"),
                kEventCaptionPrefix,
                ringSize},
          parent)
    , clock_(clock)
    , formats_(std::move(formats)) {}

int EventLog::load() {
    const int n = loadIntoGrid();
    // Counter and caption both show n - 1, one below what loadIntoGrid returned.
    setNum_evento(n - 1);
    setCaptionNumber(n - 1);
    return n;
}

void EventLog::Registrar_log(const PendingEvent& event) {
    // A single event takes the same one-transaction path as a batch.
    Registrar_log(std::deque<PendingEvent>{event});
}

void EventLog::Registrar_log(const std::deque<PendingEvent>& events) {
    // Deadline::max() leaves no time limit, so every event is written however long it takes.
    writeEvents(events, Deadline::max());
}

std::size_t EventLog::writeRecovered(const std::deque<PendingEvent>& events, Deadline deadline,
                                     const InTransaction& inTransaction) {
    return writeEvents(events, deadline, inTransaction);
}

std::size_t EventLog::writeEvents(const std::deque<PendingEvent>& events, Deadline deadline,
                                  const InTransaction& inTransaction) {
    std::vector<std::pair<QVariantList, QDateTime>> built;
    const std::size_t n = writeRecords(
        events.size(),
        [&](std::size_t i, int number) {
            QVariantList v = values(events[i], number);
            built.emplace_back(v, events[i].raisedAt.isValid() ? events[i].raisedAt : clock_.now());
            return v;
        },
        deadline, inTransaction);
    // Only the first n built records were written; any built past them are not announced.
    for (std::size_t i = 0; i < n && i < built.size(); ++i)
        notifyWritten(built[i].first, built[i].second);
    return n;
}

QVariantList EventLog::values(const PendingEvent& e, int number) const {
    // A direct call writes what just happened; a queued event keeps its own moment.
    const QDateTime at = e.raisedAt.isValid() ? e.raisedAt : clock_.now();
    return QVariantList{number,
                        e.Tipo_evento + QStringLiteral(" I/O:") + e.Num_IO,
                        e.Descricao_evento,
                        e.Nome_IO,
                        e.Ip_log,
                        e.Ns_log,
                        formats_.date(at.date()),
                        formats_.time(at.time()),
                        e.Acao_log};
}

std::vector<QStringList> EventLog::waitingRows(const std::deque<PendingEvent>& events) const {
    std::vector<QStringList> rows;
    // Numbering starts one past nextRow() and wraps to 1 after ringSize: with ringSize 1000 and
    // nextRow() 998, three events get 999, 1000 and 1.
    int n = nextRow() + 1;
    for (const PendingEvent& e : events) {
        QStringList cells;
        for (const QVariant& v : values(e, n))
            cells << v.toString();
        rows.push_back(std::move(cells));
        n = n + 1 > ringSize() ? 1 : n + 1;
    }
    return rows;
}

std::size_t EventLog::TimerRegLogTimer(PointTable& points, std::chrono::milliseconds step) {
    // The deadline is fixed before the queue is taken, so time spent waiting inside writeQueued
    // counts against the step.
    const Deadline deadline = std::chrono::steady_clock::now() + step;
    return writeQueued(points, kEventQueue, [&](const std::deque<PendingEvent>& taken) {
        return writeEvents(taken, deadline);
    });
}

void EventLog::apagar() {
    eraseAll();
    // The hook runs only after eraseAll has returned, and not at all when none is set.
    if (erasedHook_)
        erasedHook_();
}

QString EventLog::salvar(const QString& folder) const {
    return EventReport::write(grid(), folder, clock_, kSalvoPeloBotao);
}

} // namespace telvara
