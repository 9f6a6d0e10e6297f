/*
 * Simulates one I/O module as plain state: digital inputs, outputs, four analog channels and the
 * end times of running pulses, all sized from the SimModel at construction. statusFrame() writes
 * that state into a fixed-length frame laid out by the model. applyCommand() checks an incoming
 * command frame, matches its serial number and command set against this module, and hands it to
 * one of three per-set handlers. The handlers change outputs through setOutput() or pulse(), and
 * both skip stuck outputs. tick() must be called with later times to switch pulsed outputs back
 * OFF.
 */
#include "SimModule.h"

#include <algorithm>
#include <stdexcept>

namespace telvara::modsim {

namespace {

using Result = SimModule::CommandResult;
using Kind = Result::Kind;

// Positions 1-7 of a status frame; the panel does not read them.
constexpr char kStatusHeader[] = "VOLKMOD";
constexpr char kCommandHeader[] = "<VOLKZUW";
// The two idle prefixes extend the command header and must match exactly. Five serial digits and
// '>' follow them, which gives 18 + 5 + 1 = 24 bytes for the short form and 20 + 5 + 1 = 26 for
// the long form.
constexpr char kShortIdle[] = "<VOLKZUW9990000000";
constexpr char kLongIdle[] = "<VOLKZUW999000000000";

Result refused(const QString& why) {
    return {Kind::Refused, why};
}

// Empty text is rejected, so callers that need at least one digit rely on this check; only ASCII
// 0-9 count.
bool digits(const QByteArray& s) {
    return !s.isEmpty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Unlike digits(), an empty array passes, since all_of over no elements is true; callers pass
// fixed-width slices of checked frames.
bool bits(const QByteArray& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '0' || c == '1'; });
}

// Whole milliseconds as decimal seconds for result text, e.g. 1500 ms gives "1.5 s" and 25 ms
// gives "0.025 s".
QString seconds(std::chrono::milliseconds ms) {
    return QString::number(static_cast<double>(ms.count()) / 1000.0) + " s";
}

} // namespace

// Each per-output vector has model.outputs entries, and pulseEnds_ starts with no pulse running.
// analog_ is zeroed by its default member initializer.
SimModule::SimModule(const SimModel& model, const QString& serial)
    : model_(&model)
    , inputs_(static_cast<std::size_t>(model.inputs), false)
    , outputs_(static_cast<std::size_t>(model.outputs), false)
    , pulseEnds_(static_cast<std::size_t>(model.outputs))
    , stuck_(static_cast<std::size_t>(model.outputs), false) {
    // The serial is checked as Latin-1 bytes, so a non-ASCII digit fails; it must be 1 to 5
    // characters.
    const QByteArray s = serial.toLatin1();
    if (s.size() > 5 || !digits(s))
        throw std::invalid_argument("serial number must be 1 to 5 digits: " + serial.toStdString());
    // Stored zero-padded, e.g. "42" becomes "00042". This five-byte form is compared against
    // command frames and written into status frames.
    serial_ = serial.rightJustified(5, '0');
}

void SimModule::setInputBits(const QString& bitText) {
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        inputs_[i] = static_cast<qsizetype>(i) < bitText.size() && bitText[i] == '1';
}

QString SimModule::inputBits() const {
    QString s;
    for (bool on : inputs_)
        s += on ? '1' : '0';
    return s;
}

// A stuck output ignores the change silently, so the command that asked for it still reports
// Applied. Clearing the pulse end makes a steady ON or OFF override a running pulse, so a later
// tick() does not switch it OFF.
void SimModule::setOutput(int i, bool on) {
    if (stuck_.at(i))
        return;
    outputs_.at(i) = on;
    pulseEnds_.at(i).reset();
}

QString SimModule::outputBits() const {
    QString s;
    for (bool on : outputs_)
        s += on ? '1' : '0';
    return s;
}

void SimModule::setAnalog(int channel, int raw) {
    // at() throws for a channel outside 0-3; the value is clamped, e.g. -5 becomes 0 and 12000
    // becomes 9999.
    analog_.at(channel) = std::clamp(raw, 0, kAnalogMax);
}

QByteArray SimModule::statusFrame() const {
    const SimModel& m = *model_;
    // Every byte that is not written below stays '0', and frameLength alone fixes the frame size.
    QByteArray f(m.frameLength, '0');
    f[0] = '<';
    f.replace(1, 7, kStatusHeader);
    // The first three bytes of the model code go at indexes 8-10, right after the header.
    f.replace(8, 3, QByteArray(m.code.data(), 3));
    // With bitFields, input i and output i set bit i of one byte each, e.g. inputs ON, OFF, ON
    // give byte value 5. Otherwise each point takes one '1' or '0' character, starting at its
    // field position.
    if (m.bitFields) {
        unsigned in = 0, out = 0;
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            in |= inputs_[i] ? 1u << i : 0u;
        for (std::size_t i = 0; i < outputs_.size(); ++i)
            out |= outputs_[i] ? 1u << i : 0u;
        f[m.inputPos] = static_cast<char>(in);
        // Models without outputs have no output byte to write.
        if (m.outputs > 0)
            f[m.outputPos] = static_cast<char>(out);
    } else {
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            f[m.inputPos + static_cast<int>(i)] = inputs_[i] ? '1' : '0';
        for (std::size_t i = 0; i < outputs_.size(); ++i)
            f[m.outputPos + static_cast<int>(i)] = outputs_[i] ? '1' : '0';
    }
    // An analogPos of zero means the model has no analog field. Each of the four channels is four
    // zero-padded digits, e.g. 37 becomes "0037".
    if (m.analogPos > 0)
        for (int ch = 0; ch < 4; ++ch)
            f.replace(m.analogPos + 4 * ch, 4,
                      QByteArray::number(analog_[ch]).rightJustified(4, '0'));
    f.replace(m.serialPos, 5, serial_.toLatin1());
    // The closing '>' always takes the last byte, so the serial and the fields must end before it.
    f[m.frameLength - 1] = '>';
    return f;
}

// Checks run from coarse to fine: header, minimum size, command code, exact length, closing '>',
// serial, then idle form or command set. The 14-byte minimum guarantees that index 13 exists for
// the 01010 test below.
SimModule::CommandResult SimModule::applyCommand(const QByteArray& f, Clock::time_point now) {
    if (!f.startsWith(kCommandHeader))
        return refused("header is not " + QString(kCommandHeader));
    if (f.size() < 14)
        return refused(QString("frame of %1 bytes is too short").arg(f.size()));

    // Frame positions count from 1 at the '<', so position p is index p - 1.
    const QByteArray code = f.mid(8, 5);
    int length = 0, serialIndex = 0, set = 0;
    const bool idle = code.startsWith("999");
    if (idle) {
        // The received size picks the idle form. Any size other than 26 is treated as 24 and then
        // fails the exact length check.
        length = f.size() == 26 ? 26 : 24;
        // In both idle forms the serial is the five bytes just before '>'.
        serialIndex = length - 6;
    } else if ((code == "01010" && f[13] == '0') || code == "01011" || code == "01012") {
        length = 24, serialIndex = 18, set = 1;
    } else if (code == "02012" || code == "02013" || code == "02014") {
        length = 26, serialIndex = 20, set = 2;
    } else if (code == "04004" || code == "04005" || code == "04006" || code == "04007") {
        length = 25, serialIndex = 19, set = 4;
    } else {
        return refused("unknown command code " + QString::fromLatin1(code));
    }
    if (f.size() != length)
        return refused(QString("%1 bytes, expected %2").arg(f.size()).arg(length));
    if (f.back() != '>')
        return refused(QString("no '>' at position %1").arg(length));
    // The serial is compared before the idle form and the command set. A well-formed frame for
    // another module is therefore reported as OtherModule even if this model could not obey it.
    const QByteArray serial = f.mid(serialIndex, 5);
    if (serial != serial_.toLatin1())
        return {Kind::OtherModule, "frame for serial number " + QString::fromLatin1(serial)};

    if (idle) {
        const bool longForm = length == 26;
        if (!f.startsWith(longForm ? kLongIdle : kShortIdle))
            return refused("malformed idle frame");
        // Only command set 2 expects the long idle form; every other set expects the short one.
        const bool wantLong = model_->commandSet == 2;
        if (longForm != wantLong)
            return refused(QString(wantLong ? "long" : "short") + " idle frame expected for " +
                           QString::fromLatin1(model_->name.data(), model_->name.size()));
        return {Kind::Idle, "idle"};
    }
    if (set != model_->commandSet)
        return refused(QString("command set 0%1 is not one of ").arg(set) +
                       QString::fromLatin1(model_->name.data(), model_->name.size()));
    switch (set) {
    case 1:
        return applySet01(f, now);
    case 2:
        return applySet02(f, now);
    default:
        return applySet04(f, now);
    }
}

SimModule::CommandResult SimModule::applySet01(const QByteArray& f, Clock::time_point now) {
    const QByteArray field = f.mid(14, 4); // state characters or output mask
    if (!bits(field))
        return refused("positions 15-18 must be '0' or '1': " + QString::fromLatin1(field));
    // Field character i gives the state of output i, for each of the model's outputs.
    if (f.mid(8, 6) == "010100") {
        for (int i = 0; i < model_->outputs; ++i)
            setOutput(i, field[i] == '1');
        return {Kind::Applied, "set outputs " + outputBits()};
    }
    // Index 13 holds a raw byte count, not a digit. Byte value 5 gives 500 ms under 01011 (index
    // 12 is '1', tenths) and 5000 ms under 01012.
    const int n = static_cast<unsigned char>(f[13]);
    const bool tenths = f[12] == '1';
    const auto length =
        tenths ? std::chrono::milliseconds(100 * n) : std::chrono::milliseconds(1000 * n);
    QString selected;
    // The whole mask is checked before any pulse starts, so a refused mask leaves every output
    // unchanged. For example, mask 0110 on a two-output model is refused at output 3.
    for (int i = 0; i < 4; ++i) {
        if (field[i] != '1')
            continue;
        if (i >= model_->outputs)
            return refused(QString("mask %1 selects output %2 of %3")
                               .arg(QString::fromLatin1(field))
                               .arg(i + 1)
                               .arg(model_->outputs));
        selected += (selected.isEmpty() ? "" : ",") + QString::number(i + 1);
    }
    if (selected.isEmpty())
        return refused("mask 0000 selects no output");
    for (int i = 0; i < 4; ++i)
        if (field[i] == '1')
            pulse(i, now, length);
    return {Kind::Applied, "pulse output " + selected + " for " + seconds(length)};
}

SimModule::CommandResult SimModule::applySet02(const QByteArray& f, Clock::time_point now) {
    // The output number is two digits at indexes 13-14, counted from 1; non-digits map to 0 and
    // are refused.
    const QByteArray number = f.mid(13, 2);
    const int output = digits(number) ? number.toInt() : 0;
    if (output < 1 || output > model_->outputs)
        return refused("no output number " + QString::fromLatin1(number));
    const QByteArray op = f.mid(8, 5);
    if (op == "02014") {
        const QByteArray time = f.mid(15, 3);
        if (!digits(time) || f.mid(18, 2) != "00")
            return refused("malformed pulse time " + QString::fromLatin1(f.mid(15, 5)));
        // Three digits count 25 ms steps: "040" gives 40 x 25 = 1000 ms.
        const auto length = time.toInt() * kTovePulseStep;
        pulse(output - 1, now, length);
        return {Kind::Applied, QString("pulse output %1 for ").arg(output) + seconds(length)};
    }
    if (f.mid(15, 5) != "00000")
        return refused("positions 16-20 must be 00000");
    // Only 02012 and 02013 remain here: 02012 switches ON, 02013 OFF.
    const bool on = op == "02012";
    setOutput(output - 1, on);
    return {Kind::Applied, QString("output %1 %2").arg(output).arg(on ? "ON" : "OFF")};
}

SimModule::CommandResult SimModule::applySet04(const QByteArray& f, Clock::time_point now) {
    const QByteArray number = f.mid(13, 2);
    // Only output numbers 01, 02 and 11 are accepted, and they map to outputs 0, 1 and 2.
    const int index = number == "01" ? 0 : number == "02" ? 1 : number == "11" ? 2 : -1;
    if (index < 0)
        return refused("no output number " + QString::fromLatin1(number));
    const QByteArray op = f.mid(8, 5);
    const QByteArray tail = f.mid(15, 4);
    if (op == "04006" || op == "04007") {
        // The length is the two digits after "00": tail 0015 gives 1.5 s under 04006 and 15 s
        // under 04007.
        if (!tail.startsWith("00") || !digits(tail.mid(2)))
            return refused("malformed pulse length " + QString::fromLatin1(tail));
        const int n = tail.mid(2).toInt();
        const auto length = op == "04006" ? std::chrono::milliseconds(100 * n)
                                          : std::chrono::milliseconds(1000 * n);
        pulse(index, now, length);
        return {Kind::Applied,
                "pulse output " + QString::fromLatin1(number) + " for " + seconds(length)};
    }
    if (tail != "0000")
        return refused("positions 16-19 must be 0000");
    // Only 04004 and 04005 remain here: 04004 switches ON, 04005 OFF.
    const bool on = op == "04004";
    setOutput(index, on);
    return {Kind::Applied, "output " + QString::fromLatin1(number) + (on ? " ON" : " OFF")};
}

// A new pulse replaces the end time of a running one, so the output stays ON until now + length. A
// stuck output keeps its state and gets no end time.
void SimModule::pulse(int i, Clock::time_point now, Clock::duration length) {
    if (stuck_.at(i))
        return;
    outputs_.at(i) = true;
    pulseEnds_.at(i) = now + length;
}

// Each due pulse end is cleared and its output set OFF. The result is true only when an output
// that was ON is switched OFF.
bool SimModule::tick(Clock::time_point now) {
    bool changed = false;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (pulseEnds_[i] && *pulseEnds_[i] <= now) {
            pulseEnds_[i].reset();
            changed = changed || outputs_[i];
            outputs_[i] = false;
        }
    }
    return changed;
}

} // namespace telvara::modsim
