/*
 * Reads an analog row's six integer settings and maps a raw reading linearly onto the scaled range
 * they describe.
 */
#include "link/AnalogScaling.h"

#include "core/IntText.h"

#include <array>

namespace telvara {

std::optional<AnalogSettings> readAnalogSettings(const PointTable& table, int row) {
    std::array<int, 6> v{};
    // The loop relies on Param1 to ALMax being six consecutive columns in the order of
    // AnalogSettings' fields.
    for (int c = col::Param1; c <= col::ALMax; ++c) {
        const auto value = toInt(table.cell(c, row));
        if (!value)
            return std::nullopt;
        v[static_cast<std::size_t>(c - col::Param1)] = *value;
    }
    return AnalogSettings{v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::optional<double> scaledValue(const AnalogSettings& s, int raw) {
    if (s.iniVar == s.fimVar)
        return std::nullopt;
    // Differences are taken in qint64 so that int limits cannot overflow. Example: iniVar 0,
    // fimVar 4095, iniEsc 0, fimEsc 100 give raw 2048 about 50.01.
    const double nPtos = static_cast<double>(static_cast<qint64>(s.fimEsc) - s.iniEsc) /
                         static_cast<double>(static_cast<qint64>(s.fimVar) - s.iniVar);
    return static_cast<double>(static_cast<qint64>(raw) - s.iniVar) * nPtos + s.iniEsc;
}

} // namespace telvara
