#pragma once

#include "link/FrameCollector.h"
#include "link/ModuleModels.h"

#include <QString>

#include <array>
#include <optional>

namespace telvara {

// Why a status frame, or the part of it a step needs, cannot be read. Every read is checked
// against the frame's last received position; nothing is guessed.
struct DecodeError {
    enum Kind {
        None,
        Short,        // the frame ended before `position`
        NotANumber,   // `text`, from `position` on, is not a decimal number
        UnknownModel, // `text` (the model digit or code) names no model
    };
    Kind kind = None;
    int position = 0;
    QString text;

    explicit operator bool() const { return kind != None; }
    bool operator==(const DecodeError&) const = default;
};

// Who sent a frame: the serial number, found by the model digit at position 9.
struct FrameSender {
    // NumSerie as the received-serials list shows it: the five serial characters, then positions
    // 9 and 10; positions not received count as zero bytes. Empty for a digit no model has.
    QString serial;
    int number = 0; // the serial as a number, when !error
    // Set when the serial cannot name a module: short, not decimal digits only, or no model.
    DecodeError error;
};

// The model code at positions 8 to 10 and its model.
struct FrameModel {
    QString text; // the three characters as received
    const ModuleModel* model = nullptr;
    DecodeError error; // not a number, or a number no model has
};

// The states a frame reports, read with the layout of one model.
struct ModuleStatus {
    static constexpr int kMaxInputs = 16, kMaxOutputs = 8, kMaxAnalog = 4;
    std::array<bool, kMaxInputs> inputs{};        // true: ON, the model's inputCount of them
    std::array<bool, kMaxOutputs> outputs{};      // true: ON, the model's outputCount of them
    std::array<QString, kMaxAnalog> analogText{}; // four characters as received, per channel
    std::array<int, kMaxAnalog> analogValue{};    // their values, where error is none
    // Short: states cannot be read; NotANumber: the first analog text that is no number (the
    // states and texts before and after it are read).
    DecodeError error;
};

FrameSender decodeSender(const StatusFrame& frame);
FrameModel decodeModel(const StatusFrame& frame);
// With the layout of `model`, which the caller takes from the module's rows: the registered
// model, not the frame's own code, says how its frames are read.
ModuleStatus decodeStatus(const StatusFrame& frame, const ModuleModel& model);

} // namespace telvara
