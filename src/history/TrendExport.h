#pragma once

#include "core/LocaleFormats.h"
#include "history/HistoryStore.h"

#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace telvara {

// What "Exportar CSV" of the trend window writes: every stored sample of the points between the
// two times, one row a sample.
struct TrendExportRequest {
    QString database;
    std::vector<HistoryPoint> points;
    qint64 fromMs = 0, toMs = 0;
    LocaleFormats formats;
    QString path;
};

// How an export ended: done, cancelled, or failed with the reason in Portuguese.
struct TrendExportResult {
    enum class Outcome { Done, Cancelled, Failed } outcome = Outcome::Done;
    QString error;
    qint64 rows = 0;
};

// Streams the rows from the database into the file a page at a time, so memory stays flat
// however long the range, on the caller's (a worker's) thread with a read-only connection of its
// own. The file is written under a temporary name and takes its own only when complete; a
// cancelled or failed export leaves no file. `progress` is told the percentage done whenever it
// moves; `cancel` is looked at between pages.
TrendExportResult exportTrendCsv(const TrendExportRequest& request, const std::atomic<bool>& cancel,
                                 const std::function<void(int percent)>& progress = {},
                                 int pageRows = 20'000);

// The time of a sample as the CSV writes it: the workstation's long time with milliseconds.
QString exportTime(const LocaleFormats& formats, const QDateTime& t);
// A stored value as the CSV writes it: every digit it was stored with, no more.
QString exportValue(const LocaleFormats& formats, double v);

} // namespace telvara
