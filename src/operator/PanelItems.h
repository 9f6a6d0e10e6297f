#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace telvara {

class PointTable;
class TableCursor;

// One item of the custom control panel, built from a point record marked "Exibir no painel".
struct PanelItem {
    QString text; // the point name
    QString key;  // Ns followed by NumeroIO: column 0 followed by column 4 of its row
    QString detail = QStringLiteral("vazio");
    QString picture; // bare file name; empty: none
    bool checkMark = false;
    bool selectable = true;
    bool operator==(const PanelItem&) const = default;
};

// What the panel shows when it opens: the "Abrir ao iniciar" setting and its items, in storage
// order of the point records.
struct PanelContents {
    bool Abrir_painel = false;
    std::vector<PanelItem> items;
};

PanelContents readPanelContents(TableCursor& bdValores);

// The picture an item gets when it is built, from the model code in characters 6 and 7 of Ns and
// the point number; empty for a point the model table does not know.
QString itemPicture(const QString& ns, const QString& numeroIO);

// Ten items a column, 212 wide each, never narrower than 500.
int panelWidth(int itemCount);

struct PanelGeometry {
    int left, top, width;
};
// Centred on the desktop, 20 above the middle.
PanelGeometry panelGeometry(int itemCount, int panelHeight, int desktopWidth, int desktopHeight);

// Column 0 followed by column 4. The caller holds the point-table lock.
QString rowKey(const PointTable& table, int row);
// The first row in use that holds `key`, or -1. The caller holds the point-table lock.
int findRow(const PointTable& table, const QString& key);

// Detail refresh: the new detail line of each item (by key, in list order), or nullopt where the
// item keeps its line: the read state of a digital point, value and unit of an analog input.
std::vector<std::optional<QString>> itemDetails(const PointTable& table, const QStringList& keys);

// Picture pass: the picture of each item by the state and kind of the row holding its key, or
// nullopt where no row holds it.
std::vector<std::optional<QString>> itemPictures(const PointTable& table, const QStringList& keys);

// The picture of a custom control panel item for a row's state and kind.
QString panelPicture(const QString& stLido, const QString& tipo);

} // namespace telvara
