/*
 * Holds the one state rule for an operator command on an output. toggledOutput computes the new
 * states from Tipo and both state cells, and toggleOutput applies them to a row of the locked
 * table.
 */
#include "operator/OutputToggle.h"

#include "points/PointTable.h"

namespace telvara {

OutputState toggledOutput(const QString& tipo, const OutputState& current) {
    const QString off = QStringLiteral("OFF");
    // For example, StCom "PUL" becomes "OFF" with StLido unchanged.
    if (current.StCom != off)
        return {current.StLido, off};
    if (tipo == QLatin1String("SAIDA DIG"))
        return {current.StLido, QStringLiteral("ON")};
    if (tipo == QLatin1String("SAIDA DIGP"))
        return {QStringLiteral("ON"), QStringLiteral("PUL")};
    return current;
}

void toggleOutput(PointTable& table, int row) {
    table.assertHeld();
    const OutputState next = toggledOutput(
        table.cell(col::Tipo, row), {table.cell(col::StLido, row), table.cell(col::StCom, row)});
    table.setCell(col::StLido, row, next.StLido);
    table.setCell(col::StCom, row, next.StCom);
}

} // namespace telvara
