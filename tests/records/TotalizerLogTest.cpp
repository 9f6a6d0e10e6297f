/*
 * Tests the totalizer log against a real database file and its report grid. The fixture's start(5,
 * 4) gives a table and grid of four records, which is what makes the fifth write wrap. Totals
 * reach the log either directly through Registrar_Totalizador or queued in a PointTable under its
 * lock and drained by TimerRegTotTimer. Each test checks three things: the stored RegTotalizador
 * rows, the grid cells and caption, and the row the log says to select next.
 */
#include "points/PointTable.h"
#include "support/LogsFixture.h"

#include <functional>

using namespace telvara;
using namespace telvara::test;

namespace {

// Fields go in the order given in the comment below, with time and unit fixed. Only the name is
// decoded as UTF-8, so accented point names survive; the other fields are Latin-1 literals.
PendingTotal total(const char* ip, const char* nome, const char* data, const char* valor) {
    // DataInicial, HoraInicial, TotalFinal, Unidade, Ip_log, Nome_IO
    return {QLatin1String(data),  QStringLiteral("08:00:00"), QLatin1String(valor),
            QStringLiteral("m3"), QLatin1String(ip),          QString::fromUtf8(nome)};
}

// Reads every column of one grid row so it can be compared whole with a row read back from SQL.
QStringList gridRow(const ReportGridModel& g, int row) {
    QStringList out;
    for (int c = 0; c < g.columns(); ++c)
        out << g.cell(row, c);
    return out;
}

} // namespace

using TotalizerLogTest = LogsTest;

TEST_F(TotalizerLogTest, FirstTotalIsStoredShownAndCounted) {
    PanelRun& p = start(5, 4);
    p.totals.Registrar_Totalizador(total("10.0.0.7", "Bomba", "09/03/2024", "1,2500"));
    const QStringList expected = {"10.0.0.7", "Bomba", "09/03/2024", "08:00:00", "1,2500", "m3"};
    EXPECT_EQ(expected,
              sqlRows(path, QStringLiteral("SELECT IP, Nome, DataIni, HoraIni, Total, Unid FROM "
                                           "RegTotalizador"))
                  .at(0));
    EXPECT_EQ(expected, gridRow(p.totals.grid(), 0));
    EXPECT_EQ(QStringLiteral("Relatório de Totalizações - Último n: 1"), p.totals.caption());
    // The selection moves to row 1, the empty row the next total will fill, not to the row just
    // written.
    EXPECT_EQ(1, p.totals.selectedRow());
}

// Each total keeps the address and name of its own point, even with events of other points
// queued around it, and two totals of one tick are two records.
TEST_F(TotalizerLogTest, TotalsQueuedWithinOneTickKeepTheirOwnPoint) {
    PanelRun& p = start(5, 4);
    PointTable points;
    {
        auto lock = points.lock();
        points.pushTotal(total("10.0.0.7", "Bomba", "09/03/2024", "1,0000"));
        points.pushEvent(entrada(QStringLiteral("Outro ponto")));
        points.pushTotal(total("10.0.0.8", "Esteira", "09/03/2024", "2,0000"));
    }
    // Only the two totals are written and counted; the event queued between them is not stored in
    // RegTotalizador.
    EXPECT_EQ(2u, p.totals.TimerRegTotTimer(points));
    EXPECT_EQ((std::vector<QStringList>{{"10.0.0.7", "Bomba", "1,0000"},
                                        {"10.0.0.8", "Esteira", "2,0000"}}),
              sqlRows(path, QStringLiteral("SELECT IP, Nome, Total FROM RegTotalizador ORDER BY "
                                           "rowid")));
    {
        auto lock = points.lock();
        // The totals queue is now empty while an event is still queued, and the test expects the
        // total timer off and the log timer on.
        EXPECT_FALSE(points.TimerRegTot_Enabled());
        EXPECT_TRUE(points.TimerRegistraLog_Enabled());
    }
    EXPECT_EQ(0u, p.totals.TimerRegTotTimer(points));
}

TEST_F(TotalizerLogTest, RingWrapsAndRestartsAtTheSavedCounter) {
    PanelRun& p = start(5, 4);
    for (const char* v : {"1", "2", "3", "4", "5"})
        p.totals.Registrar_Totalizador(total("ip", "n", "d", v));
    const QString sql = QStringLiteral("SELECT Total FROM RegTotalizador ORDER BY rowid");
    EXPECT_EQ((std::vector<QStringList>{{"5"}, {"2"}, {"3"}, {"4"}}), sqlRows(path, sql));
    EXPECT_EQ(QStringLiteral("5"), p.totals.grid().cell(0, 4));
    // The saved counters are overwritten before the restart. The caption then reads "Último n: 4",
    // and the next total replaces the third record ("3") rather than the second, which would have
    // followed the fifth write.
    p.config->setCounters(1, 3);

    PanelRun& again = start(5, 4);
    EXPECT_EQ(QStringLiteral("Relatório de Totalizações - Último n: 4"), again.totals.caption());
    again.totals.Registrar_Totalizador(total("ip", "n", "d", "6"));
    EXPECT_EQ((std::vector<QStringList>{{"5"}, {"2"}, {"6"}, {"4"}}), sqlRows(path, sql));
}

// "Filtrar" and "Ver todos" rebuild the grid from the table in storage order and say which row
// to select; the date filter compares with dd/mm/yyyy whatever the workstation's format.
TEST_F(TotalizerLogTest, ListingsRebuildTheGridAndChooseTheSelection) {
    PanelRun& p = start(5, 8);
    // The grid has fixed rows, so blank rows are skipped by looking at the Total column (4).
    const auto listed = [&] {
        QStringList shown;
        for (int r = 0; r < p.totals.grid().rows(); ++r)
            if (!p.totals.grid().cell(r, 4).isEmpty())
                shown << p.totals.grid().cell(r, 4);
        return shown;
    };
    using F = TotalizerFilter;
    const QDate march2(2024, 3, 2);
    // On an empty table both listings select row 0 and show nothing.
    EXPECT_EQ(0, p.totals.VerTodos()) << "empty table";
    EXPECT_EQ(QStringList(), listed());
    EXPECT_EQ(0, p.totals.Filtrar(F::Nome, QString(), march2));
    EXPECT_EQ(QStringList(), listed());

    // Three records probe exact matching: "bomba" differs only in case, "d" has an empty name, and
    // "2/3/24" is the same day not written as dd/mm/yyyy.
    p.totals.Registrar_Totalizador(std::deque<PendingTotal>{
        total("a", "Bomba", "01/03/2024", "1"), total("b", "Esteira", "02/03/2024", "2"),
        total("c", "Bomba", "02/03/2024", "3"), total("d", "", "02/03/2024", "4"),
        total("e", "bomba", "03/03/2024", "5"), total("f", "Bomba", "2/3/24", "6")});
    struct Case {
        const char* name;
        std::function<int()> list;
        QStringList totals;
        int selected;
    };
    const std::vector<Case> cases = {
        {"by name", [&] { return p.totals.Filtrar(F::Nome, "Bomba", march2); }, {"1", "3", "6"}, 0},
        {"by date", [&] { return p.totals.Filtrar(F::Data, "Bomba", march2); }, {"2", "3", "4"}, 0},
        {"empty name", [&] { return p.totals.Filtrar(F::Nome, "", march2); }, {"4"}, 0},
        {"a total's text", [&] { return p.totals.Filtrar(F::Nome, "3", march2); }, {}, 0},
        {"all", [&] { return p.totals.VerTodos(); }, {"1", "2", "3", "4", "5", "6"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.selected, c.list());
        EXPECT_EQ(c.totals, listed());
    }

    // A full grid has no row after the last record: the last row is selected.
    p.totals.Registrar_Totalizador(
        std::deque<PendingTotal>{total("g", "x", "d", "7"), total("h", "x", "d", "8")});
    // With all eight rows filled, the selection is the last row (7) instead of a row past the
    // grid.
    EXPECT_EQ(7, p.totals.VerTodos());
    EXPECT_EQ(QStringLiteral("8"), p.totals.grid().cell(7, 4));
}
