#pragma once

#include "core/Clock.h"
#include "core/LocaleFormats.h"
#include "points/PendingItems.h"
#include "records/RecordRing.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <vector>

namespace telvara {

class PointTable;

inline constexpr int kEventRingSize = 1000;
inline const QString kEventCaptionPrefix = QStringLiteral("Relatório de Eventos - Último n: ");
// Named after what the cells hold, as in the header line of the event report file.
inline const QStringList kEventGridHeaders = {
    QStringLiteral("Indice"), QStringLiteral("Tipo"), QStringLiteral("Status"),
    QStringLiteral("Nome"),   QStringLiteral("IP"),   QStringLiteral("Ns/Mod"),
    QStringLiteral("Data"),   QStringLiteral("Hora"), QStringLiteral("Evento")};

// The event log: table BD_Eventos with its own connection (owned, like the grid, by the event
// report window Form_Registros) and the event counter Num_evento.
class EventLog : public RecordRing {
public:
    EventLog(const Clock& clock, LocaleFormats formats, int ringSize = kEventRingSize,
             QObject* parent = nullptr);

    int Num_evento() const { return counter(); }
    void setNum_evento(int next) { setCounter(next); }

    // Start-up: loads the stored records into the grid; Num_evento becomes n - 1 and the caption
    // shows it, until the configuration record's counter replaces it. Returns n.
    int load();

    // One event, or every event of a tick in order, each its own record, in one transaction.
    void Registrar_log(const PendingEvent& event);
    void Registrar_log(const std::deque<PendingEvent>& events);

    // Events a shut-down left in the recovery file, oldest first, as many as the deadline allows,
    // with `inTransaction` in their transaction. Returns how many were written.
    std::size_t writeRecovered(const std::deque<PendingEvent>& events, Deadline deadline,
                               const InTransaction& inTransaction);

    // TimerRegLog's work: takes the queued events under the point-table lock (which lowers
    // TimerRegistraLog_Enabled) and writes, oldest first, as many as the step's time allows; the
    // rest, or all of them when the write fails, go back to the head of the queue. Returns how
    // many were written.
    std::size_t TimerRegLogTimer(PointTable& points, std::chrono::milliseconds step = kWriteStep);

    // The rows that queued events will fill, numbered from Num_evento on as they will be written.
    std::vector<QStringList> waitingRows(const std::deque<PendingEvent>& events) const;

    // "Apagar": deletes every record and sets Num_evento and Ultimo_indice_registrado to 1 in one
    // transaction, then empties the grid; the caption is left as it is. On a database error
    // nothing is erased and the grid is untouched.
    void apagar();
    // Called once "Apagar" has erased the log (the audit trail records it).
    void setErasedHook(std::function<void()> hook) { erasedHook_ = std::move(hook); }

    // "Salvar": writes the event report file of the grid into folder, with the button's closing
    // text. Returns its path; throws ReportFileError.
    QString salvar(const QString& folder) const;

private:
    std::size_t writeEvents(const std::deque<PendingEvent>& events, Deadline deadline,
                            const InTransaction& inTransaction = {});
    QVariantList values(const PendingEvent& e, int number) const;

    const Clock& clock_;
    LocaleFormats formats_;
    std::function<void()> erasedHook_;
};

} // namespace telvara
