#pragma once

#include <QString>

namespace telvara {

class PointTable;

// The two state cells of an output row that an operator command changes.
struct OutputState {
    QString StLido;
    QString StCom;
    bool operator==(const OutputState&) const = default;
};

// The one rule by which an operator command changes an output: any commanded state but "OFF"
// becomes "OFF"; "OFF" becomes "ON" on a "SAIDA DIG" and "PUL" on a "SAIDA DIGP", whose read state
// then shows "ON" at once; any other kind of point keeps its states.
OutputState toggledOutput(const QString& tipo, const OutputState& current);

// Applies the rule to one row of the point table. The caller holds the point-table lock.
void toggleOutput(PointTable& table, int row);

} // namespace telvara
