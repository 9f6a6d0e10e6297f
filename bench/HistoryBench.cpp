// The history's figures: a week of four analog channels at a sample a second (2.4 million rows)
// from the range being chosen to the chart drawn, against a plain SQLite scan of the same rows
// in the same run; the memory that range takes while shown; the cost of recording 34 modules
// whose inputs all change ten times a second; the window's longest stall while the history is
// written and trimmed; the bytes a stored sample takes on disk, for a channel stored once a minute
// and for one stored every second; and the memory a trend CSV export of 8 pens over 30 days takes
// while it streams, against the process before it.
//   history-bench [--days N] [--seconds S] [--export-days N] [--export-period S]

#include "BenchOptions.h"
#include "ResidentMemory.h"
#include "core/Clock.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/Reduction.h"
#include "history/TrendExport.h"
#include "points/PointTable.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QValueAxis>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace telvara;
using Steady = std::chrono::steady_clock;

namespace {

double msSince(Steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

const char* verdict(bool met) {
    return met ? "met" : "missed";
}

// Resident memory of this process, in MB.
double residentMb() {
    return static_cast<double>(residentKb()) / 1024.0;
}

// The user plus system CPU time of the whole process, all threads included. Seconds and
// microseconds are summed apart, so 1 s 700,000 us plus 0 s 500,000 us gives 2.2.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Four channels, a sample a second for `days` days up to `endMs`.
void fill(SQLite::Database& db, int days, qint64 endMs) {
    // The age limit is 1,000 days in ms (1000 × 24 × 3600 × 1000).
    HistoryStore store(db, Retention{.maxAgeMs = 1000LL * 24 * 3600 * 1000});
    // For example, days = 7 gives 604,800 seconds, with start 604,800,000 ms before endMs, and 4 ×
    // 604,800 = 2,419,200 rows.
    const qint64 seconds = days * 86'400LL;
    const qint64 start = endMs - seconds * 1000;
    std::deque<HistorySample> batch;
    for (qint64 s = 0; s < seconds; ++s) {
        // Channels 6 to 9 follow a sine of one radian per hour around 50 with amplitude 40, each
        // shifted by its channel. A step of 5 is added every 97th second, so values stay between 5
        // and 95.
        for (int ch = 0; ch < 4; ++ch)
            batch.push_back(
                {QStringLiteral("00001"), 6 + ch, false,
                 50 + 40 * std::sin(static_cast<double>(s) / 3600.0 + ch) + (s % 97 == 0 ? 5 : 0),
                 start + s * 1000, QStringLiteral("Canal"), QStringLiteral("%"),
                 QStringLiteral("VOLK-Vica")});
        // Writing every 200,000 samples (50,000 seconds of four channels) bounds the memory the
        // fill holds.
        if (batch.size() >= 200'000) {
            store.write(batch);
            batch.clear();
        }
    }
    // This writes the last, partial batch.
    store.write(batch);
}

struct Drawn {
    double ms = 0;
    double memoryMb = 0;
};

// From the range chosen to the chart drawn: the reads and reductions the worker runs, then the
// series and the picture of the chart, as the window does them.
Drawn rangeToChart(const QString& path, qint64 from, qint64 to, double baseMb) {
    // The timing includes opening the query, as the window's worker opens it.
    const auto t0 = Steady::now();
    HistoryQuery q(path);
    std::vector<std::vector<TimeValue>> pens;
    for (const HistoryPoint& p : q.points())
        pens.push_back(q.drawable(p.id, from, to, 1000));
    auto* chart = new QChart;
    auto* time = new QDateTimeAxis;
    time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    chart->addAxis(time, Qt::AlignBottom);
    auto* value = new QValueAxis;
    // The range 0 to 100 covers the filled values of 5 to 95.
    value->setRange(0, 100);
    chart->addAxis(value, Qt::AlignLeft);
    for (const auto& pen : pens) {
        auto* s = new QLineSeries;
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(pen.size()));
        for (const TimeValue& v : pen)
            points.append(QPointF(static_cast<double>(v.ms), v.value));
        // All points are handed to the series in one call rather than appended one by one.
        s->replace(points);
        chart->addSeries(s);
        s->attachAxis(time);
        s->attachAxis(value);
    }
    // The view takes ownership of the chart, which owns its axes and series, so all of them are
    // freed when the view leaves scope.
    QChartView view(chart);
    view.resize(1280, 720);
    // Grabbing paints the chart offscreen at 1280×720; that painting is part of the timed work.
    const QImage picture = view.grab().toImage();
    Drawn d;
    d.ms = msSince(t0);
    // Memory is read while the view and the picture are still alive, before the return frees them.
    d.memoryMb = residentMb() - baseMb;
    if (picture.isNull())
        std::printf("  (no picture drawn)\n");
    return d;
}

// A plain scan of the same rows: every time and value read, nothing else.
double plainScan(const QString& path, qint64 from, qint64 to) {
    const auto t0 = Steady::now();
    // The timing includes opening the file read-only.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT t, valor FROM Historico WHERE ponto = ? AND t >= ? AND t <= ?");
    double sum = 0;
    for (int id = 1; id <= 4; ++id) {
        q.bind(1, id);
        q.bind(2, static_cast<int64_t>(from));
        q.bind(3, static_cast<int64_t>(to));
        while (q.executeStep())
            sum += static_cast<double>(q.getColumn(0).getInt64()) + q.getColumn(1).getDouble();
        // The reset lets the same statement be bound for the next point id.
        q.reset();
    }
    const double ms = msSince(t0);
    // Reading the sum here keeps the scan's result in use; the test almost never prints anything.
    if (sum == 42)
        std::printf(" ");
    return ms;
}

struct Recording {
    long long changes = 0, stored = 0;
    std::size_t dropped = 0, maxPending = 0, endPending = 0;
    double cpuPercent = 0;
    double longestStallMs = 0;
    // This is rows minus the cap, so it is negative when the cap lies above the count.
    long long overAtStart = 0, overAtEnd = 0; // rows over the cap
};

// 34 modules of eight inputs, every input changing ten times a second for `seconds`, as the link
// reports them under the table lock; the writer thread stores them and trims a history already
// over its cap. Meanwhile a "window" thread takes the table lock and writes one event row with
// the window's short tries every 50 ms, and its longest step is the stall.
Recording record(const QString& path, int seconds, bool trimming) {
    constexpr int kModules = 34, kInputs = 8;
    PointTable table;
    for (int m = 0; m < kModules; ++m)
        for (int i = 0; i < kInputs; ++i) {
            // Row m × 8 + i belongs to module m, input i + 1. For example, row 10 gets Numero
            // "1000001" and IO "3".
            const int row = m * kInputs + i;
            table.setCell(col::Numero, row, QString::number(1'000'000 + m));
            table.setCell(col::IO, row, QString::number(i + 1));
        }
    HistoryRecorder recorder;
    Recording r;
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        const qint64 rows = db.execAndGet("SELECT count(*) FROM Historico").getInt64();
        // When trimming, the cap lies 100,000 rows below the current count, so the writer has to
        // trim. Otherwise the cap is 100 times the count and is never reached. For example,
        // 2,419,200 rows give a cap of 2,319,200 and overAtStart of 100,000.
        const qint64 cap = trimming ? rows - 100'000 : rows * 100;
        r.overAtStart = rows - cap;
        HistoryWriter writer(table, recorder, path, SystemClock::instance(),
                             Retention{.maxRows = cap});
        // The window's own connection to the same file competes with the writer for SQLite's write
        // lock.
        SQLite::Database window(path.toStdString(), SQLite::OPEN_READWRITE);
        window.exec("CREATE TABLE IF NOT EXISTS BenchEventos (t INTEGER)");
        // With a 20 ms busy timeout, the insert throws as soon as the writer holds the lock longer
        // than that.
        window.setBusyTimeout(20);
        writer.start();
        std::atomic<bool> done{false};
        std::thread windowThread([&] {
            while (!done) {
                const auto t0 = Steady::now();
                {
                    auto lock = table.lock();
                    // The pending count is read under the table lock, so any wait for that lock
                    // counts in the stall.
                    r.maxPending = std::max(r.maxPending, recorder.pending());
                }
                try {
                    window.exec("INSERT INTO BenchEventos VALUES (1)");
                } catch (const std::exception&) {
                    // busy: the window tries again at its next tick
                }
                // The stall covers the lock wait and the insert attempt; the sleep after it is
                // left out.
                r.longestStallMs = std::max(r.longestStallMs, msSince(t0));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const double cpu0 = cpuSeconds();
        const auto t0 = Steady::now();
        bool on = false;
        // There are ten ticks a second, so seconds = 10 gives 100 ticks, 272 changes each, and
        // 27,200 changes in all.
        for (int tick = 0; tick < seconds * 10; ++tick) {
            // The value flips every tick, so every input changes every tick.
            on = !on;
            {
                auto lock = table.lock();
                const QDateTime now = QDateTime::currentDateTime();
                for (int row = 0; row < kModules * kInputs; ++row)
                    recorder.digitalRead(table, row, on, now.addMSecs(row % 7));
            }
            r.changes += kModules * kInputs;
            // Sleeping to an absolute deadline keeps a slow tick from pushing every later tick
            // back.
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * (tick + 1)));
        }
        const double wall = msSince(t0) / 1000;
        // This is the CPU of the whole process over wall time. For example, 0.3 s of CPU in 10 s
        // gives 3 %.
        r.cpuPercent = 100 * (cpuSeconds() - cpu0) / wall;
        // The window thread is stopped before the final pending count is read under the lock.
        done = true;
        windowThread.join();
        {
            auto lock = table.lock();
            r.endPending = recorder.pending();
            r.dropped = recorder.dropped();
        }
        // The writer is stopped before the rows are counted, so everything it wrote is in the
        // count.
        writer.stop();
        r.stored = writer.written();
        r.overAtEnd = db.execAndGet("SELECT count(*) FROM Historico").getInt64() - cap;
    }
    return r;
}

// Bytes on disk per stored sample of `channels` channels stored every `periodS` seconds for
// `days` days: as written, and after VACUUM.
std::pair<double, double> bytesPerSample(const QString& path, int channels, int periodS, int days) {
    qint64 rows = 0;
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // WAL is set here so the checkpoint below can fold the log into the main file.
        db.exec("PRAGMA journal_mode = WAL");
        HistoryStore store(db, Retention{.maxAgeMs = 1000LL * 24 * 3600 * 1000});
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        const qint64 start = end - days * 86'400'000LL;
        std::deque<HistorySample> batch;
        // For example, 16 channels every 60 s for 30 days give 43,200 instants and 691,200 rows.
        for (qint64 t = start; t < end; t += periodS * 1000LL) {
            for (int ch = 0; ch < channels; ++ch)
                batch.push_back({QStringLiteral("%1").arg(10'000 + ch / 4), 6 + ch % 4, false,
                                 50 + 40 * std::sin(static_cast<double>(t) / 3.6e6 + ch), t,
                                 QStringLiteral("Canal"), QStringLiteral("%"),
                                 QStringLiteral("VOLK-Vica")});
            if (batch.size() >= 200'000) {
                rows += static_cast<qint64>(batch.size());
                store.write(batch);
                batch.clear();
            }
        }
        rows += static_cast<qint64>(batch.size());
        store.write(batch);
        // TRUNCATE moves the WAL into the main file and empties the log, so the file size holds
        // every row.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const double written = static_cast<double>(QFileInfo(path).size()) / static_cast<double>(rows);
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        // VACUUM rebuilds the file without free pages, giving the second figure.
        db.exec("VACUUM");
    }
    const double vacuumed = static_cast<double>(QFileInfo(path).size()) / static_cast<double>(rows);
    return {written, vacuumed};
}

struct Exported {
    qint64 rows = 0;
    double seconds = 0, peakMb = 0, fileMb = 0;
    bool cancelled = false;
};

// "Exportar CSV" of 8 pens over `days` days stored every `periodS` seconds, streamed as the
// window's worker does it, while another thread samples the process's resident memory.
Exported exportRun(const QString& dir, int days, int periodS, bool cancelHalfway) {
    const QString path = QDir(dir).filePath(QStringLiteral("Export.db"));
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = end - days * 86'400'000LL;
    // The file is filled only when it is missing, so the cancelled run reuses the file the first
    // run filled.
    if (!QFileInfo::exists(path)) {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode = WAL");
        HistoryStore store(db, Retention{.maxAgeMs = 1000LL * 24 * 3600 * 1000});
        std::deque<HistorySample> batch;
        for (qint64 t = start; t < end; t += periodS * 1000LL) {
            for (int pen = 0; pen < 8; ++pen)
                batch.push_back({QStringLiteral("00001"), 1 + pen, pen >= 6,
                                 pen >= 6 ? static_cast<double>((t / 60'000) % 2)
                                          : 50 + 40 * std::sin(static_cast<double>(t) / 3.6e6),
                                 t, QStringLiteral("Canal %1").arg(pen + 1), QStringLiteral("%"),
                                 QStringLiteral("VOLK-Vica")});
            if (batch.size() >= 200'000) {
                store.write(batch);
                batch.clear();
            }
        }
        store.write(batch);
    }
    malloc_trim(0); // what the fill freed goes back, so the figure starts from the idle process
    TrendExportRequest request;
    request.database = path;
    request.points = HistoryQuery(path).points();
    request.fromMs = start;
    request.toMs = end;
    request.formats = LocaleFormats::brazilian();
    request.path = QDir(dir).filePath(QStringLiteral("Tendencias.csv"));
    // The base is read after the trim and before the sampler starts.
    const double base = residentMb();
    std::atomic<bool> done{false}, cancel{false};
    double peak = base;
    // The sampler reads resident memory every 20 ms until the export returns. Peak is read only
    // after the join.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, residentMb());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto t0 = Steady::now();
    // The progress callback sets cancel once it reports 50 % or more, but only in the cancelling
    // run.
    const TrendExportResult r = exportTrendCsv(request, cancel, [&](int percent) {
        if (cancelHalfway && percent >= 50)
            cancel = true;
    });
    done = true;
    sampler.join();
    Exported e;
    e.seconds = msSince(t0) / 1000;
    e.rows = r.rows;
    // A final reading after the export is added to the sampler's peak.
    e.peakMb = std::max(peak, residentMb()) - base;
    e.fileMb = static_cast<double>(QFileInfo(request.path).size()) / 1e6;
    e.cancelled = r.outcome == TrendExportResult::Outcome::Cancelled;
    // The CSV is removed after its size is read, so the next run starts without it.
    QFile::remove(request.path);
    return e;
}

} // namespace

int main(int argc, char** argv) {
    int days = 7, seconds = 10, exportDays = 30, exportPeriod = 1;
    if (const int exit = telvara::bench::readOptions(
            argc, argv,
            "usage: history-bench [--days N] [--seconds S] [--export-days N] [--export-period S]\n"
            "\n"
            "The history: a range of four channels to the chart against a plain scan, its\n"
            "memory, the cost of recording, the window's longest stall and bytes per sample.\n"
            "  --days N      days of history filled at a sample a second (default 7)\n"
            "  --seconds S   seconds of the recording run (default 10)\n"
            "  --export-days N    days of the 8-pen CSV export (default 30)\n"
            "  --export-period S  seconds between its samples (default 1)\n"
            "  -h, --help    this text\n",
            {telvara::bench::number("--days", days, 1, 3650),
             telvara::bench::number("--seconds", seconds, 1, 86400),
             telvara::bench::number("--export-days", exportDays, 1, 3650),
             telvara::bench::number("--export-period", exportPeriod, 1, 86400)});
        exit >= 0)
        return exit;
    // The platform is set before QApplication exists, so charts paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bd"));
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    const qint64 from = end - days * 86'400'000LL;
    {
        const auto t0 = Steady::now();
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        fill(db, days, end);
        std::printf(
            "filled %d days of 4 channels (%lld rows) in %.1f s\n", days,
            static_cast<long long>(db.execAndGet("SELECT count(*) FROM Historico").getInt64()),
            msSince(t0) / 1000);
    }
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    const qint64 rows = db.execAndGet("SELECT count(*) FROM Historico").getInt64();
    // This gives the bytes per row of the file as the 1 Hz fill left it.
    const double bytes = static_cast<double>(QFileInfo(path).size()) / static_cast<double>(rows);

    // The base is read before the scans and the chart, so memoryMb is what the shown range added.
    const double baseMb = residentMb();
    const double scan = plainScan(path, from, end);
    const Drawn drawn = rangeToChart(path, from, end, baseMb);
    const double scanAgain = plainScan(path, from, end);
    // The reference is the quicker of two scans, one before the chart and one after it.
    const double scanMs = std::min(scan, scanAgain);
    std::printf("range to chart (%d days, 4 pens): %.0f ms; plain scan %.0f ms; ratio %.2f  "
                "[<= 500 ms: %s; <= 2x scan: %s]\n",
                days, drawn.ms, scanMs, drawn.ms / scanMs, verdict(drawn.ms <= 500),
                verdict(drawn.ms <= 2 * scanMs));
    std::printf("memory while shown: %.1f MB above the process without it  [<= 100 MB: %s]\n",
                drawn.memoryMb, verdict(drawn.memoryMb <= 100));

    const Recording rec = record(path, seconds, false);
    // The second run uses the same file, whose count now includes the rows the first run stored,
    // and trims it.
    const Recording trim = record(path, seconds, true);
    std::printf("recording 34 modules x 8 inputs x 10 changes/s for %d s: %lld changes, %lld "
                "stored, %zu lost; CPU %.1f %% of one core; pending at most %zu, at the end %zu  "
                "[every change stored: %s; <= 5 %% CPU: %s; no queue growth: %s]\n",
                seconds, rec.changes, rec.stored, rec.dropped, rec.cpuPercent, rec.maxPending,
                rec.endPending, verdict(rec.stored == rec.changes && rec.dropped == 0),
                verdict(rec.cpuPercent <= 5), verdict(rec.maxPending <= 2 * 34 * 8 * 10 + 2720));
    std::printf("the same while trimming a table over its cap: CPU %.1f %% of one core, %lld of "
                "%lld stored; rows over the cap %lld at the start, %lld at the end  [the table "
                "comes down to its cap: %s]\n",
                trim.cpuPercent, trim.stored, trim.changes, trim.overAtStart, trim.overAtEnd,
                verdict(trim.overAtEnd < trim.overAtStart));
    // The stall reported is the worse of the two runs.
    const double stall = std::max(rec.longestStallMs, trim.longestStallMs);
    std::printf("window's longest stall while history is written and trimmed: %.1f ms  "
                "[<= 50 ms: %s]\n",
                stall, verdict(stall <= 50));
    std::printf("bytes on disk per stored sample, 1 Hz channels: %.1f (%lld rows, %.1f MB)\n",
                bytes, static_cast<long long>(rows),
                static_cast<double>(QFileInfo(path).size()) / 1e6);
    // A steady channel is stored once a minute, and every sample then carries a minute's
    // summary row of its own.
    const auto steady = bytesPerSample(dir.filePath(QStringLiteral("Steady.db")), 16, 60, 30);
    // Four channels are stored every second for one day, which is 345,600 rows.
    const auto fast = bytesPerSample(dir.filePath(QStringLiteral("Fast.db")), 4, 1, 1);
    // 90 days of 1,440 minutes give 129,600 samples.
    const double steadyRows90 = 90.0 * 1440;
    std::printf("disk per sample: steady channel (a sample a minute) %.1f bytes, %.1f after "
                "VACUUM; 1 Hz channel %.1f bytes, %.1f after VACUUM\n",
                steady.first, steady.second, fast.first, fast.second);
    // The factor 136 is 34 modules × 4 channels, so 136 × 129,600 gives about 17.6 million rows.
    std::printf("so: one steady channel over 90 days %.0f samples, %.1f MB; 34 modules x 4 steady "
                "channels %.1f million rows, %.2f GB; the cap of 50 million rows %.1f GB (1 Hz) "
                "to %.1f GB (steady)\n",
                steadyRows90, steadyRows90 * steady.first / 1e6, 136 * steadyRows90 / 1e6,
                136 * steadyRows90 * steady.first / 1e9, 50e6 * fast.first / 1e9,
                50e6 * steady.first / 1e9);

    const Exported ex = exportRun(dir.path(), exportDays, exportPeriod, false);
    std::printf("CSV export of 8 pens over %d days (a sample every %d s): %lld rows, %.0f MB in "
                "%.1f s; memory at most %.1f MB above the process before it  [<= 50 MB: %s]\n",
                exportDays, exportPeriod, static_cast<long long>(ex.rows), ex.fileMb, ex.seconds,
                ex.peakMb, verdict(ex.peakMb <= 50));
    // The cancelled export reuses Export.db and asks for cancelling once progress reaches half.
    const Exported cut = exportRun(dir.path(), exportDays, exportPeriod, true);
    std::printf("the same export cancelled halfway: stopped after %lld rows in %.1f s, no file "
                "left  [cancelled: %s]\n",
                static_cast<long long>(cut.rows), cut.seconds,
                verdict(cut.cancelled && cut.fileMb == 0));
    // Returns 0 whatever the verdicts; they are read from the printout.
    return 0;
}
