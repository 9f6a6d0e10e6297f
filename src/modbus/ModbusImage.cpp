/*
 * Builds the snapshot the Modbus server answers from. copyModules walks the point table block by
 * block under the caller's lock and turns each module's rows into point kinds, ON states, raw and
 * scaled analog values and health figures. makeImage then files those modules under their units.
 * Every unit the units list knows gets an entry even when no module backs it. The image is handed
 * out as a shared const object.
 */
#include "modbus/ModbusImage.h"

#include "health/ModuleHealth.h"
#include "link/AnalogScaling.h"
#include "link/ModuleModels.h"
#include "points/PointTable.h"

#include <cmath>
#include <limits>

namespace telvara {

namespace {

// Any Tipo other than these, analog points included, is None, so bit reads and coil writes on it
// are refused.
ModuleImage::Kind kindOf(const QString& tipo) {
    if (tipo == QLatin1String("ENTRADA DIG"))
        return ModuleImage::Kind::Input;
    if (tipo == QLatin1String("SAIDA DIG") || tipo == QLatin1String("SAIDA DIGP"))
        return ModuleImage::Kind::Coil;
    return ModuleImage::Kind::None;
}

bool isAnalogInput(const QString& tipo) {
    return tipo == QLatin1String("ENTRADA ANC") || tipo == QLatin1String("ENTRADA ANV");
}

} // namespace

std::vector<ModuleImage> copyModules(const PointTable& table, const ModuleHealth* health) {
    table.assertHeld();
    std::vector<ModuleImage> out;
    int row = 0;
    while (row < table.Total_disp) {
        const QString serial = table.cell(col::Numero, row);
        const ModuleModel* model = modelByName(table.cell(col::Modelo, row));
        // A row with no known model, or whose block would run past Total_disp, is skipped one row
        // at a time. For example, an 8-row model at row 4 with Total_disp 10 needs rows up to 11,
        // so it is passed over.
        if (!model || row + model->rows() > table.Total_disp) {
            ++row;
            continue;
        }
        ModuleImage m;
        m.serial = serial;
        m.model = model->name;
        // Kinds as the table has them (stored settings may change a row's Tipo), so that the map
        // and the command path agree on what is an output.
        m.kinds.reserve(static_cast<std::size_t>(model->rows()));
        // A module counts as heard unless its first row's Evento is "Desconectado" or any of its
        // rows still reads "-".
        bool heard = table.cell(col::Evento, row) != QLatin1String("Desconectado");
        for (int n = 0; n < model->rows(); ++n) {
            const int r = row + n;
            const QString& tipo = table.cell(col::Tipo, r);
            const QString& lido = table.cell(col::StLido, r);
            if (lido == QLatin1String("-"))
                heard = false; // registered, no state read yet
            m.kinds.push_back(kindOf(tipo));
            m.states.push_back(lido == QLatin1String("ON") ? 1 : 0);
            if (isAnalogInput(tipo)) {
                bool ok = false;
                const int raw = lido.toInt(&ok);
                // Raw values that are not integers or fall outside 0 to 65535 are stored as 0.
                m.raw.push_back(ok && raw >= 0 && raw <= 0xFFFF ? static_cast<std::uint16_t>(raw)
                                                                : 0);
                // The value stays NaN when the text is no integer or the settings give no scaled
                // value.
                float value = std::numeric_limits<float>::quiet_NaN();
                if (ok)
                    if (const auto s = readAnalogSettings(table, r))
                        if (const auto v = scaledValue(*s, raw))
                            value = static_cast<float>(*v);
                m.scaled.push_back(value);
            }
        }
        m.connected = heard;
        if (health) {
            if (const auto n = table.number(col::Numero, row))
                if (const auto f = health->figuresOf(*n)) {
                    // Milliseconds become whole seconds, truncated, and any negative age becomes
                    // -1.
                    m.ageSeconds = f->ageMs < 0 ? -1 : f->ageMs / 1000;
                    m.availability = f->availabilityToday;
                }
        }
        out.push_back(std::move(m));
        row += model->rows();
    }
    return out;
}

std::shared_ptr<const ModbusImage> makeImage(std::vector<ModuleImage> modules,
                                             const ModbusUnits& units) {
    auto image = std::make_shared<ModbusImage>();
    // Every known unit starts absent with an empty module, so units without a registered module
    // still answer.
    for (const auto& [serial, unit] : units.bySerial())
        image->units[unit] = UnitImage{unit, serial, false, {}};
    for (ModuleImage& m : modules) {
        const auto unit = units.unitOf(m.serial);
        // Modules whose serial has no unit are left out of the image.
        if (!unit)
            continue;
        UnitImage& u = image->units[*unit];
        // A module registered twice (after a reset, before the old rows went) keeps its newest
        // rows, the later block.
        u.present = true;
        u.module = std::move(m);
    }
    return image;
}

} // namespace telvara
