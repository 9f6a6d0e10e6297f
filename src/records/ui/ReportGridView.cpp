/*
 * Helpers shared by the report windows for their grids. setUpReportGrid fixes the look and
 * behaviour of a view over a ReportGridModel. selectReportRow passes the current column, or column
 * 0, to selectReportCell. selectReportCell ignores rows outside the model and scrolls only a
 * visible grid. showReportSelection lets a window scroll to the current cell once it is shown.
 */
#include "records/ui/ReportGridView.h"

#include "records/ReportGridModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

namespace telvara {

void setUpReportGrid(QTableView& grid, ReportGridModel& model, const std::vector<int>& widths) {
    // The view does not own the model, so the model must outlive the grid or be replaced first.
    grid.setModel(&model);
    grid.setFont(QFont(QStringLiteral("Arial"), 9));
    grid.setAlternatingRowColors(true);
    grid.setShowGrid(true);
    grid.setSelectionBehavior(QAbstractItemView::SelectItems);
    grid.setSelectionMode(QAbstractItemView::SingleSelection);
    grid.setWordWrap(false);
    grid.setTabKeyNavigation(false); // Tab moves on to the window's buttons
    // Typing on a cell can start an edit; whether the cell accepts it depends on the model's item
    // flags.
    grid.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);

    QHeaderView* rows = grid.verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(0);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(23);

    QHeaderView* columns = grid.horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    // Columns past the end of widths keep the header's default width.
    for (int c = 0; c < static_cast<int>(widths.size()); ++c)
        grid.setColumnWidth(c, widths[static_cast<std::size_t>(c)]);

    // Keep the selection in the active colour when the grid loses the focus.
    QPalette palette = grid.palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    grid.setPalette(palette);
}

void selectReportRow(QTableView& grid, int row) {
    // With no current cell, column 0 is used, so the row still gets a current index.
    selectReportCell(grid, row, grid.currentIndex().isValid() ? grid.currentIndex().column() : 0);
}

void selectReportCell(QTableView& grid, int row, int column) {
    QAbstractItemModel* model = grid.model();
    // A grid without a model, or a row out of range, leaves the current cell unchanged.
    if (model == nullptr || row < 0 || row >= model->rowCount())
        return;
    const QModelIndex cell = model->index(row, column);
    grid.setCurrentIndex(cell);
    // A hidden grid has no real height yet; its window scrolls when it is shown.
    if (grid.isVisible())
        grid.scrollTo(cell);
}

void showReportSelection(QTableView& grid) {
    if (grid.currentIndex().isValid())
        grid.scrollTo(grid.currentIndex());
}

} // namespace telvara
