// The alarm list under load, with the real main window (offscreen) and simulated "VOLK-Vica"
// modules on loopback:
//
//   alarm-bench [--seconds S] [--modules N] [--history ROWS]
//
// 1. With ROWS alarms (default 20000) already in the history: the time from F8 to the alarm
//    window's first paint, and from the history tab's opening to its rows painted.
// 2. For S seconds (default 60) every module's first analog channel crosses its high limit on
//    every frame (one frame each 100 ms): how late the grid timer's ticks come, the "oscilando"
//    events per channel and resident memory after the first fifth of the run and at the end.
//    The table places a module only while its first row is below 100, so 10 of the modules
//    register; the others keep sending and are never answered, as on a full table.

#include "BenchOptions.h"
#include "LoopbackModule.h"
#include "ResidentMemory.h"
#include "alarms/AlarmStore.h"
#include "alarms/ui/FormAlarmes.h"
#include "support/DataFolder.h"
#include "support/FreePort.h"
#include "support/SqlProbe.h"
#include "ui/ZUW_Mobile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace telvara;
using Steady = std::chrono::steady_clock;

namespace {

// Notes when a widget is painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Runs the event loop until `done` or `limitMs`; the milliseconds it took.
double runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void seedHistory(const QString& database, int rows) {
    AlarmStore store(database);
    std::vector<AlarmRecord> records;
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    for (int i = 1; i <= rows; ++i) {
        AlarmRecord a;
        a.id = i;
        a.serial = QStringLiteral("0000140");
        a.ip = QStringLiteral("127.0.0.2");
        a.io = QString::number(6 + i % 4);
        a.nome = QStringLiteral("Canal %1").arg(i % 4 + 1);
        a.limit = 50;
        a.valueRaised = 51 + i % 10;
        a.valueNow = 40;
        a.raisedAt = start.addSecs(i * 60);
        a.returnedAt = a.raisedAt.addSecs(30);
        a.ackAt = a.raisedAt.addSecs(40);
        a.ackBy = QStringLiteral("operador");
        records.push_back(a);
    }
    store.queue(records);
    store.writeStep(std::chrono::hours(1));
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    int modules = 34, history = kAlarmHistoryLimit;
    if (const int exit = telvara::bench::readOptions(
            argc, argv,
            "usage: alarm-bench [--seconds S] [--modules N] [--history ROWS]\n"
            "\n"
            "The alarm list with the real main window (offscreen): F8 to the first paint over a\n"
            "full history, then a limit crossed on every frame of every module.\n"
            "  --seconds S      length of the limit run (default 60)\n"
            "  --modules N      simulated VOLK-Vica modules (default 34)\n"
            "  --history ROWS   alarms already in the history (default 20000)\n"
            "  -h, --help       this text\n",
            {telvara::bench::number("--seconds", seconds, 1.0, 86400.0),
             telvara::bench::number("--modules", modules, 1, 1000),
             telvara::bench::number("--history", history, 0, 10000000)});
        exit >= 0)
        return exit;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    test::DataFolder data;
    data.useAsRoot();
    const std::uint16_t port = test::freePort();
    data.configure({.porta = QString::number(port), .ipSuperv = "127.0.0.9"});
    std::vector<std::unique_ptr<bench::LoopbackModule>> sims;
    for (int k = 0; k < modules; ++k) {
        const QString five = QStringLiteral("%1").arg(k + 1, 5, 10, QLatin1Char('0'));
        sims.push_back(std::make_unique<bench::LoopbackModule>(*modsim::findSimModel("vica"), five,
                                                               bench::loopbackAddress(k)));
        data.storePoint({.ns = five + QStringLiteral("40"),
                         .io = "6",
                         .local = "Canal 1",
                         .iniVar = "0",
                         .fimVar = "1000",
                         .iniEsc = "0",
                         .fimEsc = "100",
                         .spMin = "0",
                         .spMax = "50"});
    }
    seedHistory(data.database(), history);
    QElapsedTimer read;
    read.start();
    const std::size_t readRows = AlarmStore::history(data.database(), {}).size();
    std::printf("history of %zu alarms read in %.1f ms on its own\n", readRows,
                static_cast<double>(read.nsecsElapsed()) / 1e6);

    auto w = std::make_unique<TZUW_Mobile>();
    w->createWindows();
    w->show();
    w->activateWindow();
    runUntil([&] { return QApplication::activeWindow() == w.get(); }, 2000);

    // 1. Opening the window.
    TFormAlarmes* list = w->windows().FormAlarmes;
    PaintWatch watch;
    list->installEventFilter(&watch);
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
    QElapsedTimer opened;
    opened.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F8, Qt::NoModifier);
    QApplication::sendEvent(focus, &press);
    QApplication::sendEvent(focus, &release);
    runUntil([&] { return watch.painted; }, 10000);
    const double firstPaintMs = static_cast<double>(opened.nsecsElapsed()) / 1e6;
    PaintWatch historyWatch;
    list->GridHistorico->viewport()->installEventFilter(&historyWatch);
    // The rows arrive with the model's reset; the figure ends at the first paint after it, which
    // may come in the same turn of the event loop.
    QObject::connect(list->GridHistorico->model(), &QAbstractItemModel::modelReset,
                     [&] { historyWatch.painted = false; });
    QElapsedTimer historyTimer;
    historyTimer.start();
    list->Tabs->setCurrentIndex(1);
    runUntil([&] { return !list->historyLoading() && historyWatch.painted; }, 30000);
    const double historyMs = static_cast<double>(historyTimer.nsecsElapsed()) / 1e6;
    std::printf("history of %d alarms: first paint %.1f ms after F8 (target 300 ms); history tab "
                "filled and painted in %.1f ms (%d rows)\n",
                history, firstPaintMs, historyMs, list->GridHistorico->model()->rowCount());
    list->Tabs->setCurrentIndex(0);
    list->hide();

    // 2. Crossing on every frame.
    QTimer* grid = w->timer(PanelTimer::TimerAtualizaGrid);
    Steady::time_point lastTick{};
    double worstLateMs = 0;
    long ticks = 0;
    QObject::connect(grid, &QTimer::timeout, [&] {
        const auto now = Steady::now();
        if (lastTick != Steady::time_point{}) {
            const double late = std::chrono::duration<double, std::milli>(now - lastTick).count() -
                                grid->interval();
            worstLateMs = std::max(worstLateMs, late);
        }
        lastTick = now;
        ++ticks;
    });
    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread driver([&] {
        for (auto& m : sims)
            try {
                m->connect(port);
            } catch (const std::exception&) {
            }
        bool high = false;
        while (!stop) {
            const auto next = Steady::now() + std::chrono::milliseconds(100);
            high = !high;
            for (auto& m : sims) {
                if (!m->isConnected())
                    continue;
                m->module().setAnalog(0, high ? 600 : 400);
                try {
                    m->sendStatus();
                    m->discard();
                    ++frames;
                } catch (const std::exception&) {
                }
            }
            std::this_thread::sleep_until(next);
        }
    });
    long rssSettled = 0;
    QElapsedTimer run;
    run.start();
    const long rssStart = residentKb();
    runUntil(
        [&] {
            if (rssSettled == 0 && run.elapsed() >= seconds * 200)
                rssSettled = residentKb();
            return run.elapsed() >= seconds * 1000;
        },
        static_cast<int>(seconds * 1000) + 1000);
    stop = true;
    driver.join();
    const long rssEnd = residentKb();
    // What is still queued goes into the log before it is counted.
    for (int i = 0; i < 10; ++i) {
        w->TimerAlarmesTimer();
        w->TimerRegLogTimer();
    }
    const auto perChannel = test::sqlRows(
        data.database(), QStringLiteral("SELECT Ns_causador, COUNT(*) FROM BD_Eventos WHERE "
                                        "Descricao = 'OSCILANDO' GROUP BY Ns_causador"));
    int worstPerChannel = 0;
    for (const QStringList& r : perChannel)
        worstPerChannel = std::max(worstPerChannel, r.value(1).toInt());
    const QString alarms =
        test::sqlValue(data.database(), QStringLiteral("SELECT COUNT(*) FROM Alarmes"));
    std::printf("%d modules, %.0f s, %ld frames sent, %zu channels oscillating\n", modules, seconds,
                frames.load(), perChannel.size());
    std::printf("grid timer: %ld ticks, latest %.1f ms late (target 100 ms)\n", ticks, worstLateMs);
    std::printf("\"oscilando\" events per channel: at most %d (target 1); alarms stored: %s "
                "(%d before)\n",
                worstPerChannel, qPrintable(alarms), history);
    std::printf("resident memory: %ld kB at start, %ld kB after a fifth, %ld kB at the end\n",
                rssStart, rssSettled, rssEnd);
    for (auto& m : sims)
        m->disconnect();
    w.reset();
    return 0;
}
