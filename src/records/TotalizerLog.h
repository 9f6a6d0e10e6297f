#pragma once

#include "points/PendingItems.h"
#include "records/RecordRing.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>

namespace telvara {

class PointTable;

inline constexpr int kTotalizerRingSize = 5000;
inline const QString kTotalizerCaptionPrefix =
    QStringLiteral("Relatório de Totalizações - Último n: ");
inline const QStringList kTotalizerGridHeaders = {QStringLiteral("IP"),    QStringLiteral("Nome"),
                                                  QStringLiteral("Data"),  QStringLiteral("Hora"),
                                                  QStringLiteral("Total"), QStringLiteral("Unid")};

// The filter of "Filtrar": the radio button selected.
enum class TotalizerFilter { Nome, Data };

// The totalizer log: table RegTotalizador with its own connection (owned, like the grid, by the
// totalizer window FormTotal) and the record counter Num_eventoT.
class TotalizerLog : public RecordRing {
public:
    explicit TotalizerLog(int ringSize = kTotalizerRingSize, QObject* parent = nullptr);

    int Num_eventoT() const { return counter(); }
    void setNum_eventoT(int next) { setCounter(next); }

    // Start-up: loads the stored records into the grid; Num_eventoT becomes m - 1 and the caption
    // shows m. Returns m.
    int load();

    // One total, or every total of a tick in order, each with its own address and point name.
    void Registrar_Totalizador(const PendingTotal& total);
    void Registrar_Totalizador(const std::deque<PendingTotal>& totals);

    // Totals a shut-down left in the recovery file, as EventLog::writeRecovered.
    std::size_t writeRecovered(const std::deque<PendingTotal>& totals, Deadline deadline,
                               const InTransaction& inTransaction);

    // TimerRegTot's work, as TimerRegLogTimer's: what the step's time does not allow waits at the
    // head of the queue. Returns how many were written.
    std::size_t TimerRegTotTimer(PointTable& points, std::chrono::milliseconds step = kWriteStep);

    // "Ver todos" and "Filtrar": rebuild the grid from the table in storage order; return how
    // many rows were listed.
    int listAll();
    int listByName(const QString& nome); // Nome equal to the text, case included
    int listByDate(const QDate& dia);    // DataIni equal to the day as dd/mm/yyyy

    // The buttons: list, then return the row whose first cell is to be selected. "Filtrar"
    // selects row 0; "Ver todos" the row after the last record, or the last row of a full grid.
    int Filtrar(TotalizerFilter by, const QString& nome, const QDate& dia);
    int VerTodos();

private:
    std::size_t writeTotals(const std::deque<PendingTotal>& totals, Deadline deadline,
                            const InTransaction& inTransaction = {});
};

} // namespace telvara
