#pragma once

// One module block of every kind of point in the point table, over a database in a temporary
// folder whose Bd_Valores holds the configuration record; the event log is open on the same file.

#include "core/SqlProbe.h"
#include "records/LogsFixture.h"

#include "points/PointTable.h"

namespace telvara::test {

class OperatorTest : public LogsTest {
protected:
    PointTable table;

    // Row r is I/O r + 1 of module 1234503 at 10.0.0.9.
    enum Row { EntradaDig, SaidaDig, SaidaDigP, EntradaAnc, EntradaAnv, SaidaAnc, kRowsUsed };

    void SetUp() override {
        start();
        run->config->createIfMissing();
        static const char* const kTipos[] = {"ENTRADA DIG", "SAIDA DIG",   "SAIDA DIGP",
                                             "ENTRADA ANC", "ENTRADA ANV", "SAIDA ANC"};
        auto lock = table.lock();
        table.Total_disp = kRowsUsed;
        for (int r = 0; r < kRowsUsed; ++r) {
            table.setCell(col::Numero, r, QStringLiteral("1234503"));
            table.setCell(col::IP, r, QStringLiteral("10.0.0.9"));
            table.setCell(col::Porta, r, QStringLiteral("5000"));
            table.setCell(col::Modelo, r, QStringLiteral("VOLK-Vica"));
            table.setCell(col::IO, r, QString::number(r + 1));
            table.setCell(col::StLido, r, QStringLiteral("OFF"));
            table.setCell(col::StCom, r, QStringLiteral("OFF"));
            table.setCell(col::Tipo, r, QLatin1String(kTipos[r]));
        }
    }

    QStringList row(int r) {
        auto lock = table.lock();
        QStringList cells;
        for (int c = 0; c < kColumns; ++c)
            cells << table.cell(c, r);
        return cells;
    }
    void setCell(int column, int r, const QString& text) {
        auto lock = table.lock();
        table.setCell(column, r, text);
    }
    QString cell(int column, int r) {
        auto lock = table.lock();
        return table.cell(column, r);
    }

    // Every point record, in storage order.
    std::vector<QStringList> pointRecords() const {
        return sqlRows(path, QStringLiteral("SELECT Ns, NumeroIO, Local, Tipo, Senha_conecta, "
                                            "Exibir, Valor, INIVAR, FIMVAR, INIESC, FIMESC, "
                                            "SPMIN, SPMAX, Unid FROM Bd_Valores "
                                            "ORDER BY rowid LIMIT -1 OFFSET 1"));
    }
};

} // namespace telvara::test
