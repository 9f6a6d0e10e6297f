#pragma once

#include <QString>
#include <QStringList>

#include <span>

namespace telvara {

enum class CommandSet { None, Set01, Set02, Set04 };

// How a run of digital points is carried in a status frame: as the bits of one byte (bit 0 first)
// or as one '0'/'1' character per point.
struct PointField {
    enum Encoding { Bits, Chars };
    Encoding encoding = Bits;
    int position = 0; // status-frame position of the byte or of the first character
};

// Everything the link knows about one model of the module family: its rows and where a status
// frame carries each of them. The six models are one table in ModuleModels.cpp.
struct ModuleModel {
    QString name{};         // "VOLK-Lira", ...
    int code = 0;           // model code at frame positions 8-10
    QStringList tipos{};    // Tipo of each row of the block
    QString initialState{}; // StLido at registration

    int firstInput = 0, inputCount = 0;
    bool totalized = false; // inputs count running time
    int firstOutput = 0, outputCount = 0;
    CommandSet commandSet = CommandSet::None;
    QStringList outputIds{};             // output numbers of sets 02 and 04
    bool firstOutputWithoutCrLf = false; // set-outputs frame for output 1 has no line end

    // Frame layout.
    int serialPosition = 0;         // first of the five serial characters
    int binaryStatusPosition = 0;   // a byte that may read '>' without ending the frame
    PointField inputs{}, outputs{}; // where the input and output states are
    int analogPosition = 0;         // four characters per analog input; 0: none
    int analogCount = 0;
    int firstAnalog = 0;                // row of the first analog input
    QStringList fixedStates{};          // StLido of the rows after the analog inputs
    int stComFirst = 0, stComLast = -1; // rows whose empty StCom takes the read state

    int rows() const { return static_cast<int>(tipos.size()); }
    // The digit at frame position 9, which also tells where the serial number is.
    char modelDigit() const { return static_cast<char>('0' + code / 10); }
};

const ModuleModel* modelByCode(int code);
const ModuleModel* modelByName(const QString& name);
// The first model of that frame digit: they all share one serial position.
const ModuleModel* modelByDigit(char digit);
std::span<const ModuleModel> allModels();

} // namespace telvara
