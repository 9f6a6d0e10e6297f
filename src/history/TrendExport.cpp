/*
 * Writes the samples of the chosen points in a time range to a CSV file, one point after another,
 * each read in pages of pageRows so that memory stays bounded. The total is counted first and
 * serves only to report progress. The file is a QSaveFile, so a cancel, a write error or a read
 * failure leaves any existing file at the path as it was; only commit replaces it. Dates, times
 * and numbers follow the request's locale formats.
 */
#include "history/TrendExport.h"

#include "records/CsvWriter.h"

#include <QDir>
#include <QLocale>
#include <QSaveFile>

namespace telvara {

QString exportTime(const LocaleFormats& formats, const QDateTime& t) {
    // The milliseconds are padded to three digits after the locale's decimal separator, so 7 ms
    // reads as "007".
    return formats.time(t.time()) + formats.decimalSeparator +
           QStringLiteral("%1").arg(t.time().msec(), 3, 10, QLatin1Char('0'));
}

QString exportValue(const LocaleFormats& formats, double v) {
    // Shortest text that reads back as the same double; fixed notation is used when it would carry
    // an exponent.
    QString text = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (text.contains(QLatin1Char('e'))) // a spreadsheet reads plain digits more surely
        text = QString::number(v, 'f', QLocale::FloatingPointShortest);
    text.replace(QLatin1Char('.'), formats.decimalSeparator);
    return text;
}

TrendExportResult exportTrendCsv(const TrendExportRequest& request, const std::atomic<bool>& cancel,
                                 const std::function<void(int percent)>& progress, int pageRows) {
    using Outcome = TrendExportResult::Outcome;
    TrendExportResult result;
    const QString shown = QDir::toNativeSeparators(request.path);
    // Every failure is reported with the path in the platform's own separators.
    const auto failed = [&](const QString& why) {
        result.outcome = Outcome::Failed;
        result.error =
            QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(shown, why);
        return result;
    };
    try {
        HistoryQuery q(request.database);
        qint64 total = 0;
        for (const HistoryPoint& p : request.points)
            total += q.count(p.id, request.fromMs, request.toMs);
        QSaveFile file(request.path);
        if (!file.open(QIODevice::WriteOnly))
            return failed(file.errorString());
        const LocaleFormats& f = request.formats;
        CsvWriter csv(file, CsvWriter::separatorFor(f));
        csv.writeRow({QStringLiteral("Data"), QStringLiteral("Hora"), QStringLiteral("Módulo"),
                      QStringLiteral("E/S"), QStringLiteral("Nome"), QStringLiteral("Valor"),
                      QStringLiteral("Unidade")});
        int shownPercent = -1;
        for (const HistoryPoint& p : request.points) {
            const QString io = QString::number(p.io);
            const QString unit = p.digital ? QString() : p.unit;
            // A page takes samples after `after`, so starting one millisecond early includes a
            // sample stored exactly at fromMs.
            qint64 after = request.fromMs - 1;
            for (;;) {
                if (cancel.load()) {
                    file.cancelWriting();
                    result.outcome = Outcome::Cancelled;
                    return result;
                }
                const auto page = q.page(p.id, after, request.toMs, pageRows);
                for (const TimeValue& v : page) {
                    const QDateTime t = QDateTime::fromMSecsSinceEpoch(v.ms);
                    csv.writeRow(
                        {f.date(t.date()), exportTime(f, t), p.serial, io, p.name,
                         p.digital ? (v.value != 0 ? QStringLiteral("ON") : QStringLiteral("OFF"))
                                   : exportValue(f, v.value),
                         unit});
                }
                result.rows += static_cast<qint64>(page.size());
                // Checked after every page, so a full disk stops the export early instead of at
                // commit.
                if (file.error() != QFileDevice::NoError)
                    return failed(file.errorString());
                // With nothing to export the progress is 100 at once, which avoids a division by
                // zero.
                const int percent =
                    total > 0 ? static_cast<int>(std::min<qint64>(100, result.rows * 100 / total))
                              : 100;
                // Reported only when the percentage changes, not on every page.
                if (progress && percent != shownPercent)
                    progress(shownPercent = percent);
                // A short page means the point has no more samples in the range.
                if (page.size() < static_cast<std::size_t>(pageRows))
                    break;
                // The next page starts after this time; the store keeps one sample per point per
                // millisecond, so nothing is skipped.
                after = page.back().ms;
            }
        }
        // Checked once more, so a cancel after the last page still leaves no file behind.
        if (cancel.load()) {
            file.cancelWriting();
            result.outcome = Outcome::Cancelled;
            return result;
        }
        if (!file.commit())
            return failed(file.errorString());
    } catch (const std::exception&) {
        // Any exception, from opening the history to reading a page, ends the export as failed.
        return failed(QStringLiteral("o histórico não pôde ser lido"));
    }
    return result;
}

} // namespace telvara
