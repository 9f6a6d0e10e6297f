/*
 * Holds the module family's six models as one static table and looks a model up by code, name or
 * frame digit, or hands out all of them. The table is built on the first call to models() and
 * lives for the rest of the program, so the pointers and spans the lookups return stay valid. Each
 * lookup is a linear scan that returns the first match, or nullptr when none matches.
 */
#include "link/ModuleModels.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace telvara {

namespace {

// The Tipo column of a block, as runs of rows of one kind.
QStringList tipos(std::initializer_list<std::pair<QString, int>> runs) {
    // Expands runs into one entry per row: {{in, 1}, {out, 2}} gives "ENTRADA DIG", "SAIDA DIG",
    // "SAIDA DIG", three rows. A run with a count of zero or less adds nothing.
    QStringList l;
    for (const auto& [tipo, count] : runs)
        for (int i = 0; i < count; ++i)
            l << tipo;
    return l;
}

const std::array<ModuleModel, 6>& models() {
    // These locals are rebuilt on every call but are read only while the static table is first
    // initialized.
    const QString in = QStringLiteral("ENTRADA DIG");
    const QString out = QStringLiteral("SAIDA DIG");
    const QString off = QStringLiteral("OFF");
    constexpr auto bits = PointField::Bits;
    constexpr auto chars = PointField::Chars;
    // The static is initialized once, even with concurrent first callers. Vica's runs add up to 11
    // rows: rows 5 to 8 are its four analog inputs and rows 9 and 10 take fixedStates.
    static const std::array<ModuleModel, 6> table{{
        {.name = QStringLiteral("VOLK-Lira"),
         .code = 12,
         .tipos = tipos({{in, 1}, {out, 2}}),
         .initialState = off,
         .inputCount = 1,
         .firstOutput = 1,
         .outputCount = 2,
         .commandSet = CommandSet::Set01,
         .serialPosition = 15,
         .inputs = {bits, 12},
         .outputs = {bits, 14},
         .stComFirst = 1,
         .stComLast = 2},
        {.name = QStringLiteral("VOLK-Orla"),
         .code = 10,
         .tipos = tipos({{in, 3}, {out, 4}}),
         .initialState = off,
         .inputCount = 3,
         .firstOutput = 3,
         .outputCount = 4,
         .commandSet = CommandSet::Set01,
         .serialPosition = 15,
         .inputs = {bits, 12},
         .outputs = {bits, 14},
         .stComFirst = 3,
         .stComLast = 6},
        {.name = QStringLiteral("VOLK-Sela"),
         .code = 14,
         .tipos = tipos({{in, 4}, {out, 4}}),
         .initialState = off,
         .inputCount = 4,
         .totalized = true,
         .firstOutput = 4,
         .outputCount = 4,
         .commandSet = CommandSet::Set01,
         .firstOutputWithoutCrLf = true,
         .serialPosition = 15,
         .inputs = {bits, 12},
         .outputs = {bits, 14},
         .stComFirst = 4,
         .stComLast = 7},
        {.name = QStringLiteral("VOLK-Tove"),
         .code = 20,
         .tipos = tipos({{in, 3}, {out, 8}}),
         .initialState = off,
         .inputCount = 3,
         .firstOutput = 3,
         .outputCount = 8,
         .commandSet = CommandSet::Set02,
         .outputIds = {"01", "02", "03", "04", "05", "06", "07", "08"},
         .serialPosition = 19,
         // The output byte reads 0x3E when exactly outputs 2 to 6 are ON.
         .binaryStatusPosition = 12,
         .inputs = {bits, 11},
         .outputs = {bits, 12},
         .stComFirst = 3,
         .stComLast = 10},
        {.name = QStringLiteral("VOLK-Unda"),
         .code = 30,
         .tipos = tipos({{in, 16}}),
         .initialState = off,
         .inputCount = 16,
         .serialPosition = 29,
         .inputs = {chars, 11}},
        {.name = QStringLiteral("VOLK-Vica"),
         .code = 40,
         .tipos = tipos({{in, 2},
                         {out, 2},
                         {QStringLiteral("SAIDA DIGP"), 1},
                         {QStringLiteral("ENTRADA ANC"), 2},
                         {QStringLiteral("ENTRADA ANV"), 2},
                         {QStringLiteral("SAIDA ANC"), 2}}),
         .initialState = QStringLiteral("-"),
         .inputCount = 2,
         .totalized = true,
         .firstOutput = 2,
         .outputCount = 3,
         .commandSet = CommandSet::Set04,
         .outputIds = {"01", "02", "11"},
         .serialPosition = 32,
         .inputs = {chars, 11},
         .outputs = {chars, 13},
         .analogPosition = 16,
         .analogCount = 4,
         .firstAnalog = 5,
         .fixedStates = {QStringLiteral("D/A 01"), QStringLiteral("D/A 02")},
         .stComFirst = 0,
         .stComLast = 8},
    }};
    return table;
}

} // namespace

std::span<const ModuleModel> allModels() {
    return models();
}

const ModuleModel* modelByCode(int code) {
    for (const auto& m : models())
        if (m.code == code)
            return &m;
    return nullptr;
}

const ModuleModel* modelByName(const QString& name) {
    for (const auto& m : models())
        if (m.name == name)
            return &m;
    return nullptr;
}

// Lira (12), Orla (10) and Sela (14) all give '1', so '1' always returns Lira. This works because
// all three keep the serial at position 15.
const ModuleModel* modelByDigit(char digit) {
    for (const auto& m : models())
        if (m.modelDigit() == digit)
            return &m;
    return nullptr;
}

} // namespace telvara
