#pragma once

// One module block of every kind of point in the point table, over a database in a temporary
// folder whose Bd_Valores holds the configuration record; the event log is open on the same file.

#include "points/PointTable.h"
#include "support/LogsFixture.h"
#include "support/PointRows.h"
#include "support/SqlProbe.h"

namespace telvara::test {

class OperatorTest : public LogsTest {
protected:
    PointTable table;

    // Row r is I/O r + 1 of module 1234503 at 10.0.0.9.
    enum Row { EntradaDig, SaidaDig, SaidaDigP, EntradaAnc, EntradaAnv, SaidaAnc, kRowsUsed };

    void SetUp() override {
        start();
        table.setClock(clock);
        static const char* const kTipos[] = {"ENTRADA DIG", "SAIDA DIG",   "SAIDA DIGP",
                                             "ENTRADA ANC", "ENTRADA ANV", "SAIDA ANC"};
        std::vector<PointRow> rows;
        for (int r = 0; r < kRowsUsed; ++r)
            rows.push_back({.numero = "1234503",
                            .ip = "10.0.0.9",
                            .porta = "5000",
                            .modelo = "VOLK-Vica",
                            .io = QString::number(r + 1),
                            .stLido = "OFF",
                            .tipo = kTipos[r]});
        appendRows(table, rows);
    }

    QStringList row(int r) {
        auto lock = table.lock();
        QStringList cells;
        for (int c = 0; c < kColumns; ++c)
            cells << table.cell(c, r);
        return cells;
    }
    void setCell(int column, int r, const QString& text) { setLockedCell(table, column, r, text); }
    QString cell(int column, int r) { return lockedCell(table, column, r); }

    // Every point record, in storage order.
    std::vector<QStringList> pointRecords() const {
        return sqlRows(path, QStringLiteral("SELECT Ns, NumeroIO, Local, Tipo, Senha_conecta, "
                                            "Exibir, Valor, INIVAR, FIMVAR, INIESC, FIMESC, "
                                            "SPMIN, SPMAX, Unid FROM Bd_Valores "
                                            "ORDER BY rowid LIMIT -1 OFFSET 1"));
    }
};

} // namespace telvara::test
