#include "link/ModuleModels.h"

#include <array>

namespace telvara {

namespace {

QStringList repeat(const QString& s, int n) {
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << s;
    return l;
}

const QString kIn = QStringLiteral("ENTRADA DIG");
const QString kOut = QStringLiteral("SAIDA DIG");
const QString kOff = QStringLiteral("OFF");
constexpr auto kBits = PointField::Bits;
constexpr auto kChars = PointField::Chars;

ModuleModel model(const QString& name, int code, const QStringList& tipos, const QString& initial,
                  int firstInput, int inputCount, bool totalized, int firstOutput, int outputCount,
                  CommandSet set, const QStringList& outputIds = {}) {
    ModuleModel m;
    m.name = name;
    m.code = code;
    m.tipos = tipos;
    m.initialState = initial;
    m.firstInput = firstInput;
    m.inputCount = inputCount;
    m.totalized = totalized;
    m.firstOutput = firstOutput;
    m.outputCount = outputCount;
    m.commandSet = set;
    m.outputIds = outputIds;
    return m;
}

ModuleModel lira() {
    ModuleModel m = model(QStringLiteral("VOLK-Lira"), 12, repeat(kIn, 1) + repeat(kOut, 2), kOff,
                          0, 1, false, 1, 2, CommandSet::Set01);
    m.serialPosition = 15;
    m.inputs = {kBits, 12};
    m.outputs = {kBits, 14};
    m.stComFirst = 1, m.stComLast = 2;
    return m;
}

ModuleModel orla() {
    ModuleModel m = model(QStringLiteral("VOLK-Orla"), 10, repeat(kIn, 3) + repeat(kOut, 4), kOff,
                          0, 3, false, 3, 4, CommandSet::Set01);
    m.serialPosition = 15;
    m.inputs = {kBits, 12};
    m.outputs = {kBits, 14};
    m.stComFirst = 3, m.stComLast = 6;
    return m;
}

ModuleModel sela() {
    ModuleModel m = model(QStringLiteral("VOLK-Sela"), 14, repeat(kIn, 4) + repeat(kOut, 4), kOff,
                          0, 4, true, 4, 4, CommandSet::Set01);
    m.serialPosition = 15;
    m.inputs = {kBits, 12};
    m.outputs = {kBits, 14};
    m.stComFirst = 4, m.stComLast = 7;
    m.firstOutputWithoutCrLf = true;
    return m;
}

ModuleModel tove() {
    ModuleModel m =
        model(QStringLiteral("VOLK-Tove"), 20, repeat(kIn, 3) + repeat(kOut, 8), kOff, 0, 3, false,
              3, 8, CommandSet::Set02, {"01", "02", "03", "04", "05", "06", "07", "08"});
    m.serialPosition = 19;
    // The output byte reads 0x3E when exactly outputs 2 to 6 are ON.
    m.binaryStatusPosition = 12;
    m.inputs = {kBits, 11};
    m.outputs = {kBits, 12};
    m.stComFirst = 3, m.stComLast = 10;
    return m;
}

ModuleModel unda() {
    ModuleModel m = model(QStringLiteral("VOLK-Unda"), 30, repeat(kIn, 16), kOff, 0, 16, false, 0,
                          0, CommandSet::None, {});
    m.serialPosition = 29;
    m.inputs = {kChars, 11};
    m.outputs = {kChars, 0};
    m.stComFirst = 0, m.stComLast = -1;
    return m;
}

ModuleModel vica() {
    ModuleModel m =
        model(QStringLiteral("VOLK-Vica"), 40,
              repeat(kIn, 2) + repeat(kOut, 2) + QStringList{QStringLiteral("SAIDA DIGP")} +
                  repeat(QStringLiteral("ENTRADA ANC"), 2) +
                  repeat(QStringLiteral("ENTRADA ANV"), 2) + repeat(QStringLiteral("SAIDA ANC"), 2),
              QStringLiteral("-"), 0, 2, true, 2, 3, CommandSet::Set04, {"01", "02", "11"});
    m.serialPosition = 32;
    m.inputs = {kChars, 11};
    m.outputs = {kChars, 13};
    m.analogPosition = 16;
    m.analogCount = 4;
    m.firstAnalog = 5;
    m.fixedStates = {QStringLiteral("D/A 01"), QStringLiteral("D/A 02")};
    m.stComFirst = 0, m.stComLast = 8;
    return m;
}

const std::array<ModuleModel, 6>& models() {
    static const std::array<ModuleModel, 6> m{lira(), orla(), sela(), tove(), unda(), vica()};
    return m;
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

const ModuleModel* modelByDigit(char digit) {
    for (const auto& m : models())
        if (m.modelDigit() == digit)
            return &m;
    return nullptr;
}

} // namespace telvara
