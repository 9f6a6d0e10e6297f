/*
 * Builds and refreshes the custom control panel's items. readPanelContents turns the point records
 * into items keyed by Ns plus NumeroIO. itemDetails and itemPictures later match those keys, under
 * the table lock, against point-table rows (column 0 plus column 4) to update detail lines and
 * pictures. The file also sizes and centres the panel window.
 */
#include "operator/PanelItems.h"

#include "core/TableCursor.h"
#include "points/PointTable.h"

#include <algorithm>

namespace telvara {

namespace {

const QString kLedDesl = QStringLiteral("LedDesl.bmp");
const QString kComDesl = QStringLiteral("ComDesl.bmp");

bool analogInput(const QString& tipo) {
    return tipo == QLatin1String("ENTRADA ANC") || tipo == QLatin1String("ENTRADA ANV");
}

} // namespace

PanelContents readPanelContents(TableCursor& t) {
    PanelContents out;
    t.rewind();
    // An empty table gives no items and Abrir_painel false.
    if (t.eof())
        return out;
    out.Abrir_painel = t.boolean(QStringLiteral("Abrir_painel"));
    // The first record supplies only Abrir_painel; the loop's first next() skips it, so it never
    // becomes an item.
    for (t.next(); !t.eof(); t.next()) {
        if (!t.boolean(QStringLiteral("Exibir")))
            continue;
        PanelItem item;
        const QString ns = t.text(QStringLiteral("Ns"));
        const QString numeroIO = t.text(QStringLiteral("NumeroIO"));
        item.text = t.text(QStringLiteral("Local"));
        item.key = ns + numeroIO;
        item.checkMark = t.text(QStringLiteral("Senha_conecta")).isEmpty();
        item.selectable = !analogInput(t.text(QStringLiteral("Tipo")));
        item.picture = itemPicture(ns, numeroIO);
        out.items.push_back(std::move(item));
    }
    return out;
}

QString itemPicture(const QString& ns, const QString& numeroIO) {
    struct Model {
        int code;
        int lastInput;  // LedDesl.bmp for 1 .. lastInput
        int lastOutput; // ComDesl.bmp for lastInput + 1 .. lastOutput
    };
    static const Model kModels[] = {
        {10, 3, 7}, {12, 1, 3}, {14, 4, 8}, {20, 3, 11}, {40, 2, 11},
    };
    bool codeOk = false;
    // These are characters 6 and 7 of Ns. With "14" and NumeroIO "5", point 5 is past lastInput 4
    // and within lastOutput 8, giving ComDesl.bmp.
    const int code = ns.mid(5, 2).toInt(&codeOk);
    if (!codeOk)
        return {};
    if (code == 30) // every point of this model is an input
        return kLedDesl;
    bool pointOk = false;
    const int point = numeroIO.toInt(&pointOk);
    const auto* m = std::find_if(std::begin(kModels), std::end(kModels),
                                 [code](const Model& model) { return model.code == code; });
    // A non-numeric point, an unknown code or a point outside 1..lastOutput gets no picture.
    if (!pointOk || m == std::end(kModels) || point < 1 || point > m->lastOutput)
        return {};
    return point <= m->lastInput ? kLedDesl : kComDesl;
}

int panelWidth(int itemCount) {
    // Rounds up: 25 items give 3 columns and a width of 636, while 0 to 20 items stay at the 500
    // floor.
    const int columns = (itemCount + 9) / 10;
    return std::max(500, 212 * columns);
}

PanelGeometry panelGeometry(int itemCount, int panelHeight, int desktopWidth, int desktopHeight) {
    const int width = panelWidth(itemCount);
    // Example: width 636 and height 400 on a 1920 by 1080 desktop give left 642 and top 320.
    return {(desktopWidth - width) / 2, (desktopHeight - panelHeight) / 2 - 20, width};
}

QString rowKey(const PointTable& table, int row) {
    table.assertHeld();
    return table.cell(col::Numero, row) + table.cell(col::IO, row);
}

int findRow(const PointTable& table, const QString& key) {
    // Scans only the first Total_disp rows; when a key is duplicated, the lowest row wins.
    for (int r = 0; r < table.Total_disp; ++r)
        if (rowKey(table, r) == key)
            return r;
    return -1;
}

std::vector<std::optional<QString>> itemDetails(const PointTable& table, const QStringList& keys) {
    // Every entry starts as nullopt and stays so when no row of a handled kind holds its key.
    std::vector<std::optional<QString>> out(static_cast<std::size_t>(keys.size()));
    auto lock = table.lock();
    for (int r = 0; r < table.Total_disp; ++r) {
        const QString tipo = table.cell(col::Tipo, r);
        std::optional<QString> detail;
        if (tipo == QLatin1String("ENTRADA DIG") || tipo == QLatin1String("SAIDA DIG") ||
            tipo == QLatin1String("SAIDA DIGP"))
            detail = table.cell(col::StLido, r);
        else if (analogInput(tipo))
            detail = table.cell(col::ValorExibido, r) + QLatin1Char(' ') + table.cell(col::Unid, r);
        else
            continue;
        // Other kinds, such as SAIDA ANC, were skipped above. Every item with this key gets the
        // line, and when two rows share a key the later row's value wins.
        const QString key = rowKey(table, r);
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (keys[i] == key)
                out[static_cast<std::size_t>(i)] = detail;
    }
    return out;
}

std::vector<std::optional<QString>> itemPictures(const PointTable& table, const QStringList& keys) {
    std::vector<std::optional<QString>> out(static_cast<std::size_t>(keys.size()));
    auto lock = table.lock();
    for (int r = 0; r < table.Total_disp; ++r) {
        // Unlike itemDetails, rows of any kind give a picture.
        const QString key = rowKey(table, r);
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (keys[i] == key)
                out[static_cast<std::size_t>(i)] =
                    panelPicture(table.cell(col::StLido, r), table.cell(col::Tipo, r));
    }
    return out;
}

QString panelPicture(const QString& stLido, const QString& tipo) {
    const bool output = tipo == QStringLiteral("SAIDA DIG") || tipo == QStringLiteral("SAIDA DIGP");
    // Outputs get the command pictures and everything else the LED pictures; any StLido but "ON"
    // counts as off.
    if (stLido == QStringLiteral("ON"))
        return output ? QStringLiteral("Comliga.bmp") : QStringLiteral("Ledliga.ico");
    return output ? QStringLiteral("ComDesl.bmp") : QStringLiteral("LedDesl.bmp");
}

} // namespace telvara
