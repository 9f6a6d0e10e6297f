// The event log's writes as the window's thread runs them: 1,000 queued events written by the
// log's timer, one step per tick, while the ring fills and once it is full. Prints the longest
// step (the window stands still that long) and events per second over the steps, against a plain
// SQLite insert of the same rows in one transaction in the same run, and what 1,000 records cost
// through the table cursor's own insert and post.
//   db-bench [--rounds N]

#include "BenchOptions.h"
#include "core/Clock.h"
#include "core/ConfigRecord.h"
#include "core/Database.h"
#include "core/DatabaseSchema.h"
#include "core/LocaleFormats.h"
#include "core/TableConnection.h"
#include "points/PointTable.h"
#include "records/EventLog.h"
#include "records/LogLifecycle.h"
#include "records/TotalizerLog.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace telvara;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 1000;

// Milliseconds from t0 to now, as a double, on the steady clock, so wall-clock changes during a
// run do not bend the figures.
double msSince(Steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// Builds the i-th queued event from values that repeat with periods of 2, 40 and 16. For example,
// i = 17 gives "ON", "Bomba 17" and "2".
PendingEvent event(int i) {
    return {QStringLiteral("Entrada"),  i % 2 ? QStringLiteral("ON") : QStringLiteral("OFF"),
            QStringLiteral("10.0.0.7"), QStringLiteral("1234567"),
            QStringLiteral("Alterado"), QStringLiteral("Bomba %1").arg(i % 40),
            QString::number(i % 16 + 1)};
}

// The figures of one drain: the longest single timer call, the sum of all calls, and how many
// calls it took.
struct Steps {
    double longestMs = 0;
    double totalMs = 0;
    int ticks = 0;
};

// The timer's work, tick after tick, until the queue is empty.
Steps drain(EventLog& log, PointTable& points) {
    {
        // All events are queued under one lock before the first tick, so the timer meets the whole
        // backlog at once.
        auto lock = points.lock();
        for (int i = 0; i < kEvents; ++i)
            points.pushEvent(event(i));
    }
    Steps s;
    for (;;) {
        {
            // The pending count is read under the lock, and the scope ends before the timed call,
            // so the measured step holds no lock taken here.
            auto lock = points.lock();
            if (points.pendingEvents() == 0)
                break;
        }
        // Only the timer call itself is timed; checking the queue is left out.
        const auto t0 = Steady::now();
        log.TimerRegLogTimer(points);
        const double ms = msSince(t0);
        s.longestMs = std::max(s.longestMs, ms);
        s.totalMs += ms;
        ++s.ticks;
    }
    return s;
}

// The same rows with nothing but SQLite: one prepared insert, one transaction.
double plainInsert(const QString& path) {
    // The clock starts after the database is opened, so only the inserts and the commit are timed.
    Database db(path);
    SQLite::Database& h = db.handle();
    const auto t0 = Steady::now();
    // IMMEDIATE takes the write lock at the start, and all 1,000 rows are committed together.
    SQLite::Transaction tx(h, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement ins(h, "INSERT INTO BD_Eventos (Indice, Tipo_evento, Descricao, Nome, "
                             "Ip_causador, Ns_causador, Data_evento, Hora_evento, Acao) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kEvents; ++i) {
        const PendingEvent e = event(i);
        // Resetting lets the one prepared statement be bound again for every row.
        ins.reset();
        ins.bind(1, i + 1);
        // The type is joined to " I/O:" and the I/O number, so an event whose number is "2" ends
        // in " I/O:2".
        ins.bind(2, (e.Tipo_evento + QStringLiteral(" I/O:") + e.Num_IO).toStdString());
        ins.bind(3, e.Descricao_evento.toStdString());
        ins.bind(4, e.Nome_IO.toStdString());
        ins.bind(5, e.Ip_log.toStdString());
        ins.bind(6, e.Ns_log.toStdString());
        // The date and time are fixed strings in every row, so no formatting cost enters the plain
        // figure.
        ins.bind(7, "13/12/2025");
        ins.bind(8, "10:11:12");
        ins.bind(9, e.Acao_log.toStdString());
        ins.exec();
    }
    tx.commit();
    return msSince(t0);
}

// 1,000 records through the cursor's own insert and post, in one transaction.
double cursorInsert(const QString& path) {
    TableConnection c;
    // The cursor writes to its own file, "Cursor", so its rows never meet those of the plain run
    // or the log.
    c.open(path, QLatin1String(table::BD_Eventos));
    TableCursor& t = c.table();
    const auto t0 = Steady::now();
    // There is one transaction around all 1,000 posts, as in plainInsert, so the two figures
    // differ by the cursor's own work.
    Database::Transaction tx(c.database());
    for (int i = 0; i < kEvents; ++i) {
        const PendingEvent e = event(i);
        // Each record is opened with insert, filled field by field, and written by post, in that
        // order.
        t.insert();
        t.setInteger(QStringLiteral("Indice"), i + 1);
        t.setText(QStringLiteral("Tipo_evento"), e.Tipo_evento + QStringLiteral(" I/O:"));
        t.setText(QStringLiteral("Descricao"), e.Descricao_evento);
        t.setText(QStringLiteral("Nome"), e.Nome_IO);
        t.setText(QStringLiteral("Ip_causador"), e.Ip_log);
        t.setText(QStringLiteral("Ns_causador"), e.Ns_log);
        t.setText(QStringLiteral("Data_evento"), QStringLiteral("13/12/2025"));
        t.setText(QStringLiteral("Hora_evento"), QStringLiteral("10:11:12"));
        t.setText(QStringLiteral("Acao"), e.Acao_log);
        t.post();
    }
    tx.commit();
    return msSince(t0);
}

const char* verdict(bool ok) {
    return ok ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    // A non-negative result from readOptions is the exit code to return at once; a negative one
    // lets the run go on.
    if (const int exit = telvara::bench::readOptions(
            argc, argv,
            "usage: db-bench [--rounds N]\n"
            "\n"
            "1,000 queued events written by the event log's timer, while its ring fills and once\n"
            "it is full, against a plain SQLite insert and the table cursor's own insert.\n"
            "  --rounds N   rounds; the best figure of each is kept (default 3)\n"
            "  -h, --help   this text\n",
            {telvara::bench::number("--rounds", rounds, 1, 1000)});
        exit >= 0)
        return exit;
    QCoreApplication app(argc, argv);

    std::printf("1,000 queued events written by the event log's timer (%d rounds; best figure)\n",
                rounds);
    // The figures start at 1e9 so the first round's values replace them through std::min.
    Steps fill{1e9, 1e9, 0}, full{1e9, 1e9, 0};
    double plain = 1e9, cursor = 1e9;
    for (int r = 0; r < rounds; ++r) {
        // Each round gets a fresh temporary folder, so every round starts from empty files, and
        // the folder is removed when the iteration ends.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Bd"));
        TableConnection valores;
        valores.open(path, QLatin1String(table::Bd_Valores));
        ConfigRecord config(valores.table());
        // kEvents is passed here as well as being the number of events queued per drain; the first
        // drain then fills the ring and the second overwrites it.
        EventLog events(SystemClock::instance(), LocaleFormats::brazilian(), kEvents);
        TotalizerLog totals;
        events.open(path);
        totals.open(path);
        LogLifecycle::loadAtStart(events, totals, config);
        PointTable points;

        const Steps a = drain(events, points); // the ring fills: every record appended
        const Steps b = drain(events, points); // the ring is full: every record overwritten
        // The minima are taken field by field, so the best longest step and the best total may
        // come from different rounds. The ticks are those of the latest round.
        fill = {std::min(fill.longestMs, a.longestMs), std::min(fill.totalMs, a.totalMs), a.ticks};
        full = {std::min(full.longestMs, b.longestMs), std::min(full.totalMs, b.totalMs), b.ticks};
        plain = std::min(plain, plainInsert(dir.filePath(QStringLiteral("Plain"))));
        cursor = std::min(cursor, cursorInsert(dir.filePath(QStringLiteral("Cursor"))));
    }

    // For example, plain = 25 ms gives 1000 / 0.025 = 40,000 events/s.
    const double plainRate = kEvents / (plain / 1000.0);
    std::printf("  plain SQLite insert, one transaction:  %8.2f ms  %9.0f events/s\n", plain,
                plainRate);
    std::printf("  table cursor insert and post:          %8.2f ms  %9.0f events/s\n", cursor,
                kEvents / (cursor / 1000.0));
    bool allMet = true;
    for (const auto& [name, s] : {std::pair{"ring filling", fill}, std::pair{"ring full", full}}) {
        const double rate = kEvents / (s.totalMs / 1000.0);
        const bool stallOk = s.longestMs <= 50.0;
        // The log must reach half the plain rate. With plain at 40,000 events/s, it needs 20,000
        // events/s, which is a total of at most 50 ms for 1,000 events.
        const bool rateOk = rate >= 0.5 * plainRate;
        allMet = allMet && stallOk && rateOk;
        std::printf("  event log, %-12s  %d step(s), %8.2f ms  %9.0f events/s (%.2f x plain: %s)"
                    "\n      longest step %.2f ms (target <= 50 ms: %s)\n",
                    name, s.ticks, s.totalMs, rate, rate / plainRate, verdict(rateOk), s.longestMs,
                    verdict(stallOk));
    }
    // Exits with 1 when any target is missed, so a script can test the result.
    return allMet ? 0 : 1;
}
