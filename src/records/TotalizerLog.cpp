#include "records/TotalizerLog.h"

#include "core/DatabaseSchema.h"
#include "points/PointTable.h"
#include "records/QueueDrain.h"

#include <algorithm>

namespace telvara {

TotalizerLog::TotalizerLog(int ringSize, QObject* parent)
    : RecordRing(Setup{QLatin1String(table::RegTotalizador),
                       {QStringLiteral("IP"), QStringLiteral("Nome"), QStringLiteral("DataIni"),
                        QStringLiteral("HoraIni"), QStringLiteral("Total"), QStringLiteral("Unid")},
                       kTotalizerGridHeaders,
                       5,
                       QStringLiteral("Num_Totalizacoes"),
                       kTotalizerCaptionPrefix,
                       ringSize},
                 parent) {}

int TotalizerLog::load() {
    const int m = loadIntoGrid();
    setNum_eventoT(m - 1);
    setCaptionNumber(m);
    return m;
}

void TotalizerLog::Registrar_Totalizador(const PendingTotal& total) {
    Registrar_Totalizador(std::deque<PendingTotal>{total});
}

void TotalizerLog::Registrar_Totalizador(const std::deque<PendingTotal>& totals) {
    writeTotals(totals, Deadline::max());
}

std::size_t TotalizerLog::writeRecovered(const std::deque<PendingTotal>& totals, Deadline deadline,
                                         const InTransaction& inTransaction) {
    return writeTotals(totals, deadline, inTransaction);
}

std::size_t TotalizerLog::writeTotals(const std::deque<PendingTotal>& totals, Deadline deadline,
                                      const InTransaction& inTransaction) {
    std::vector<QVariantList> built;
    const std::size_t n = writeRecords(
        totals.size(),
        [&](std::size_t i, int) {
            const PendingTotal& t = totals[i];
            built.push_back(QVariantList{t.Ip_log, t.Nome_IO, t.DataInicial, t.HoraInicial,
                                         t.TotalFinal, t.Unidade});
            return built.back();
        },
        deadline, inTransaction);
    for (std::size_t i = 0; i < n && i < built.size(); ++i)
        notifyWritten(built[i], totals[i].raisedAt.isValid() ? totals[i].raisedAt
                                                             : QDateTime::currentDateTime());
    return n;
}

std::size_t TotalizerLog::TimerRegTotTimer(PointTable& points, std::chrono::milliseconds step) {
    const Deadline deadline = std::chrono::steady_clock::now() + step;
    return writeQueued(points, kTotalQueue, [&](const std::deque<PendingTotal>& taken) {
        return writeTotals(taken, deadline);
    });
}

int TotalizerLog::listAll() {
    return listInto([](const TableCursor&) { return true; });
}

int TotalizerLog::listByName(const QString& nome) {
    return listInto([&](const TableCursor& t) { return t.text(QStringLiteral("Nome")) == nome; });
}

int TotalizerLog::listByDate(const QDate& dia) {
    // DataIni is stored as dd/mm/yyyy whatever the workstation's date format.
    const QString shown = dia.toString(QStringLiteral("dd/MM/yyyy"));
    return listInto(
        [&](const TableCursor& t) { return t.text(QStringLiteral("DataIni")) == shown; });
}

int TotalizerLog::Filtrar(TotalizerFilter by, const QString& nome, const QDate& dia) {
    if (by == TotalizerFilter::Nome)
        listByName(nome);
    else
        listByDate(dia);
    return 0;
}

int TotalizerLog::VerTodos() {
    return std::min(listAll(), ringSize() - 1);
}

} // namespace telvara
