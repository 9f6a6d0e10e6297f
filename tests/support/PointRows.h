#pragma once

#include "points/PointTable.h"
#include "support/QtPrinters.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace telvara::test {

// A row of the point table as a module's registration and its stored settings leave it, its
// cells in the order of the columns. Texts left empty leave their cells as they are.
struct PointRow {
    QString numero{};
    QString ip = QStringLiteral("127.0.0.1");
    QString porta{};
    QString modelo{};
    QString io{};
    QString stLido{};
    std::optional<QString> stCom{}; // as read unless given
    QString tipo{};
    QString valor{};
    QString nome{};
    QString senha{};
    QString evento = QStringLiteral("Conectado");
    QString rx{}; // both frame counters
};

// Writes the rows after those in use and counts them in, under the table's lock (which the caller
// must not hold); returns the number of the first.
inline int appendRows(PointTable& table, const std::vector<PointRow>& rows) {
    auto lock = table.lock();
    const int first = table.Total_disp;
    for (const PointRow& row : rows) {
        const int r = table.Total_disp++;
        const std::pair<int, const QString*> cells[] = {
            {col::Numero, &row.numero},
            {col::IP, &row.ip},
            {col::Porta, &row.porta},
            {col::Modelo, &row.modelo},
            {col::IO, &row.io},
            {col::StLido, &row.stLido},
            {col::StCom, row.stCom ? &*row.stCom : &row.stLido},
            {col::Tipo, &row.tipo},
            {col::Valor, &row.valor},
            {col::Nome, &row.nome},
            {col::Senha, &row.senha},
            {col::Evento, &row.evento},
            {col::Rx1, &row.rx},
            {col::Rx2, &row.rx}};
        for (const auto& [column, text] : cells)
            if (!text->isEmpty())
                table.setCell(column, r, *text);
    }
    return first;
}

inline int appendRow(PointTable& table, const PointRow& row) {
    return appendRows(table, {row});
}

// One cell read or written under the table's lock, as one step of a timer or dialog would.
inline QString lockedCell(const PointTable& table, int column, int row) {
    auto lock = table.lock();
    return table.cell(column, row);
}
inline void setLockedCell(PointTable& table, int column, int row, const QString& text) {
    auto lock = table.lock();
    table.setCell(column, row, text);
}

// A module's block: points 1 to `count`, each like `row` but for its number.
inline int appendModule(PointTable& table, int count, PointRow row) {
    std::vector<PointRow> rows;
    for (int n = 1; n <= count; ++n) {
        row.io = QString::number(n);
        rows.push_back(row);
    }
    return appendRows(table, rows);
}

} // namespace telvara::test
