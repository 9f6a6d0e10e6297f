/*
 * Tests refreshGrid, which does nothing until the table's TimerAtualizaGrid_Enabled flag is
 * raised; then it copies the table into a snapshot, enables the panel icon and sets the grid timer
 * to 1000 ms. anterior carries the last row count between ticks, and a new count raises
 * Timer_Carrega_Banco_Enabled so stored settings are asked for once.
 */
#include "PointsFixture.h"

#include "app/GridRefresh.h"

using namespace telvara;
using namespace telvara::test;

namespace {

class GridRefresh : public PointsFixture {
protected:
    int anterior = 0;
    std::optional<GridSnapshot> tick() { return refreshGrid(table, ui, anterior); }
    void raiseFlag() {
        auto l = table.lock();
        table.TimerAtualizaGrid_Enabled = true;
    }
};

} // namespace

TEST_F(GridRefresh, NothingBeforeItsFlagIsRaised) {
    EXPECT_FALSE(tick().has_value());
    EXPECT_FALSE(ui.panelIconEnabled);
    EXPECT_EQ(0u, ui.intervals.count(PanelTimer::TimerAtualizaGrid));
}

TEST_F(GridRefresh, CopiesTheTableAndAsksForStoredSettingsOncePerNewRowCount) {
    raiseFlag();
    auto snap = tick();
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->rows.empty());
    EXPECT_TRUE(ui.panelIconEnabled);
    EXPECT_EQ(1000, ui.intervals[PanelTimer::TimerAtualizaGrid]);
    EXPECT_FALSE(table.Timer_Carrega_Banco_Enabled);

    addBlock("1234512", 3);
    set(col::Rx2, 2, "7");
    {
        auto l = table.lock();
        table.Vetor_NSRec[1] = "1234512";
        table.Vetor_NSRec[2] = "5555530";
        // Entry 4 lies past an empty entry 3 and is left out of the memo, which holds only entries
        // 1 and 2.
        table.Vetor_NSRec[4] = "after a gap";
    }
    snap = tick();
    ASSERT_EQ(3u, snap->rows.size());
    EXPECT_EQ(kColumns, snap->rows[0].size());
    EXPECT_EQ("1234512", snap->rows[1][col::Numero]);
    EXPECT_EQ("7", snap->rows[2][col::Rx2]);
    EXPECT_EQ((QStringList{"1234512", "5555530"}), snap->memo);
    EXPECT_TRUE(table.Timer_Carrega_Banco_Enabled);
    EXPECT_EQ(3, anterior);

    // Lowered by hand; the next tick still sees 3 rows, equal to anterior, and leaves it down.
    table.Timer_Carrega_Banco_Enabled = false;
    tick();
    EXPECT_FALSE(table.Timer_Carrega_Banco_Enabled) << "same row count: asked once only";
}
