// The module health window's once-a-second refresh with 34 modules: the copy of the counters
// under the point-table lock and the filling of the sorted grid, on the window's thread. Prints
// the time per refresh against the 20 ms a second it may take.
#include "BenchOptions.h"
#include "core/Clock.h"
#include "health/DailyHealthStore.h"
#include "health/HealthView.h"
#include "health/ui/HealthWindow.h"

#include <QApplication>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace telvara;
using Steady = std::chrono::steady_clock;

int main(int argc, char** argv) {
    int modules = 34, refreshes = 200;
    if (const int exit = telvara::bench::readOptions(
            argc, argv,
            "usage: health-window-bench [MODULES] [REFRESHES]\n"
            "\n"
            "The module health window's whole refresh, repaint included, offscreen; prints the\n"
            "time per refresh against the 20 ms it may take.\n"
            "  MODULES      modules shown (default 34)\n"
            "  REFRESHES    refreshes timed (default 200)\n"
            "  -h, --help   this text\n",
            {},
            {telvara::bench::number("MODULES", modules, 1, 10000),
             telvara::bench::number("REFRESHES", refreshes, 1, 1000000)});
        exit >= 0)
        return exit;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    PointTable table;
    ModuleHealth health{SystemClock::instance()};
    DailyHealthStore store; // not opened: the refresh never touches the file
    PanelHealthView view(table, health, store, LocaleFormats::brazilian());
    HealthWindow window(view);
    window.show();
    QApplication::processEvents();
    // A row selected, so the detail pane refreshes too.
    auto tally = [&](int round) {
        auto lock = table.lock();
        for (int m = 1; m <= modules; ++m) {
            if (round == 0)
                health.connectionOpened(m * 100 + 14);
            for (int f = 0; f < 1 + (m + round) % 3; ++f)
                health.frameReceived(m * 100 + 14);
            if ((m + round) % 7 == 0)
                health.frameRefused(m * 100 + 14, Refusal::BadDigits, QStringLiteral("'12a4'"));
        }
    };
    tally(0);
    window.refresh();
    window.Grade->selectRow(0);
    window.Grade->sortByColumn(HealthWindow::Recusados, Qt::DescendingOrder);

    double total = 0, worst = 0;
    for (int i = 1; i <= refreshes; ++i) {
        tally(i);
        const auto t0 = Steady::now();
        window.refresh();
        QApplication::processEvents(); // the repaint the refresh asks for
        const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        total += ms;
        worst = std::max(worst, ms);
    }
    const double mean = total / refreshes;
    std::printf("health window, %d modules: refresh %.2f ms mean, %.2f ms worst of %d "
                "(target <= 20 ms a second: %s)\n",
                modules, mean, worst, refreshes, mean <= 20.0 ? "met" : "MISSED");
    return 0;
}
