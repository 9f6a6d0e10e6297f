// The history's figures: a week of four analog channels at a sample a second (2.4 million rows)
// from the range being chosen to the chart drawn, against a plain SQLite scan of the same rows
// in the same run; the memory that range takes while shown; the cost of recording 34 modules
// whose inputs all change ten times a second; the window's longest stall while the history is
// written and trimmed; and the bytes a stored sample takes on disk.
//   history-bench [--days N] [--seconds S]

#include "BenchOptions.h"
#include "ResidentMemory.h"
#include "core/Clock.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/Reduction.h"
#include "points/PointTable.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFileInfo>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QValueAxis>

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

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Four channels, a sample a second for `days` days up to `endMs`.
void fill(SQLite::Database& db, int days, qint64 endMs) {
    HistoryStore store(db, Retention{.maxAgeMs = 1000LL * 24 * 3600 * 1000});
    const qint64 seconds = days * 86'400LL;
    const qint64 start = endMs - seconds * 1000;
    std::deque<HistorySample> batch;
    for (qint64 s = 0; s < seconds; ++s) {
        for (int ch = 0; ch < 4; ++ch)
            batch.push_back(
                {QStringLiteral("00001"), 6 + ch, false,
                 50 + 40 * std::sin(static_cast<double>(s) / 3600.0 + ch) + (s % 97 == 0 ? 5 : 0),
                 start + s * 1000, QStringLiteral("Canal"), QStringLiteral("%"),
                 QStringLiteral("VOLK-Vica")});
        if (batch.size() >= 200'000) {
            store.write(batch);
            batch.clear();
        }
    }
    store.write(batch);
}

struct Drawn {
    double ms = 0;
    double memoryMb = 0;
};

// From the range chosen to the chart drawn: the reads and reductions the worker runs, then the
// series and the picture of the chart, as the window does them.
Drawn rangeToChart(const QString& path, qint64 from, qint64 to, double baseMb) {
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
    value->setRange(0, 100);
    chart->addAxis(value, Qt::AlignLeft);
    for (const auto& pen : pens) {
        auto* s = new QLineSeries;
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(pen.size()));
        for (const TimeValue& v : pen)
            points.append(QPointF(static_cast<double>(v.ms), v.value));
        s->replace(points);
        chart->addSeries(s);
        s->attachAxis(time);
        s->attachAxis(value);
    }
    QChartView view(chart);
    view.resize(1280, 720);
    const QImage picture = view.grab().toImage();
    Drawn d;
    d.ms = msSince(t0);
    d.memoryMb = residentMb() - baseMb;
    if (picture.isNull())
        std::printf("  (no picture drawn)\n");
    return d;
}

// A plain scan of the same rows: every time and value read, nothing else.
double plainScan(const QString& path, qint64 from, qint64 to) {
    const auto t0 = Steady::now();
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT t, valor FROM Historico WHERE ponto = ? AND t >= ? AND t <= ?");
    double sum = 0;
    for (int id = 1; id <= 4; ++id) {
        q.bind(1, id);
        q.bind(2, static_cast<int64_t>(from));
        q.bind(3, static_cast<int64_t>(to));
        while (q.executeStep())
            sum += static_cast<double>(q.getColumn(0).getInt64()) + q.getColumn(1).getDouble();
        q.reset();
    }
    const double ms = msSince(t0);
    if (sum == 42)
        std::printf(" ");
    return ms;
}

struct Recording {
    long long changes = 0, stored = 0;
    std::size_t dropped = 0, maxPending = 0, endPending = 0;
    double cpuPercent = 0;
    double longestStallMs = 0;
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
            const int row = m * kInputs + i;
            table.setCell(col::Numero, row, QString::number(1'000'000 + m));
            table.setCell(col::IO, row, QString::number(i + 1));
        }
    HistoryRecorder recorder;
    Recording r;
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        const qint64 rows = db.execAndGet("SELECT count(*) FROM Historico").getInt64();
        const qint64 cap = trimming ? rows - 100'000 : rows * 100;
        r.overAtStart = rows - cap;
        HistoryWriter writer(table, recorder, path, SystemClock::instance(),
                             Retention{.maxRows = cap});
        SQLite::Database window(path.toStdString(), SQLite::OPEN_READWRITE);
        window.exec("CREATE TABLE IF NOT EXISTS BenchEventos (t INTEGER)");
        window.setBusyTimeout(20);
        writer.start();
        std::atomic<bool> done{false};
        std::thread windowThread([&] {
            while (!done) {
                const auto t0 = Steady::now();
                {
                    auto lock = table.lock();
                    r.maxPending = std::max(r.maxPending, recorder.pending());
                }
                try {
                    window.exec("INSERT INTO BenchEventos VALUES (1)");
                } catch (const std::exception&) {
                    // busy: the window tries again at its next tick
                }
                r.longestStallMs = std::max(r.longestStallMs, msSince(t0));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const double cpu0 = cpuSeconds();
        const auto t0 = Steady::now();
        bool on = false;
        for (int tick = 0; tick < seconds * 10; ++tick) {
            on = !on;
            {
                auto lock = table.lock();
                const QDateTime now = QDateTime::currentDateTime();
                for (int row = 0; row < kModules * kInputs; ++row)
                    recorder.digitalRead(table, row, on, now.addMSecs(row % 7));
            }
            r.changes += kModules * kInputs;
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * (tick + 1)));
        }
        const double wall = msSince(t0) / 1000;
        r.cpuPercent = 100 * (cpuSeconds() - cpu0) / wall;
        done = true;
        windowThread.join();
        {
            auto lock = table.lock();
            r.endPending = recorder.pending();
            r.dropped = recorder.dropped();
        }
        writer.stop();
        r.stored = writer.written();
        r.overAtEnd = db.execAndGet("SELECT count(*) FROM Historico").getInt64() - cap;
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    int days = 7, seconds = 10;
    if (const int exit = telvara::bench::readOptions(
            argc, argv,
            "usage: history-bench [--days N] [--seconds S]\n"
            "\n"
            "The history: a range of four channels to the chart against a plain scan, its\n"
            "memory, the cost of recording, the window's longest stall and bytes per sample.\n"
            "  --days N      days of history filled at a sample a second (default 7)\n"
            "  --seconds S   seconds of the recording run (default 10)\n"
            "  -h, --help    this text\n",
            {telvara::bench::number("--days", days, 1, 3650),
             telvara::bench::number("--seconds", seconds, 1, 86400)});
        exit >= 0)
        return exit;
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
    const double bytes = static_cast<double>(QFileInfo(path).size()) / static_cast<double>(rows);

    const double baseMb = residentMb();
    const double scan = plainScan(path, from, end);
    const Drawn drawn = rangeToChart(path, from, end, baseMb);
    const double scanAgain = plainScan(path, from, end);
    const double scanMs = std::min(scan, scanAgain);
    std::printf("range to chart (%d days, 4 pens): %.0f ms; plain scan %.0f ms; ratio %.2f  "
                "[<= 500 ms: %s; <= 2x scan: %s]\n",
                days, drawn.ms, scanMs, drawn.ms / scanMs, verdict(drawn.ms <= 500),
                verdict(drawn.ms <= 2 * scanMs));
    std::printf("memory while shown: %.1f MB above the process without it  [<= 100 MB: %s]\n",
                drawn.memoryMb, verdict(drawn.memoryMb <= 100));

    const Recording rec = record(path, seconds, false);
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
    const double stall = std::max(rec.longestStallMs, trim.longestStallMs);
    std::printf("window's longest stall while history is written and trimmed: %.1f ms  "
                "[<= 50 ms: %s]\n",
                stall, verdict(stall <= 50));
    std::printf("bytes on disk per stored sample: %.1f (%lld rows, %.1f MB); 90 days of a full "
                "table of 50 million rows: %.1f GB\n",
                bytes, static_cast<long long>(rows),
                static_cast<double>(QFileInfo(path).size()) / 1e6, bytes * 50e6 / 1e9);
    return 0;
}
