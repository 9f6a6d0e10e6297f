#include "link/StatusDecoder.h"

#include "core/IntText.h"

#include <algorithm>
#include <array>

namespace telvara {

namespace {

// Reads positions of one frame, each checked against the last one received.
class Reader {
public:
    explicit Reader(const StatusFrame& frame)
        : frame_(frame) {}

    // Whether positions first to last were all received.
    bool has(int first, int last) const { return first >= 1 && last <= frame_.length; }
    // A received position's byte, or a zero byte (as the frame defines positions not received)
    // when it was not: for texts shown as they came, whose error is told apart by `has`.
    std::uint8_t byteOrZero(int position) const {
        return has(position, position) ? frame_.at(position) : 0;
    }
    // Positions first to first + count - 1 and then positions `more` to `more` + moreCount - 1,
    // each byte the character of the same code, in one allocation: the serial number is read for
    // every frame.
    QString text(int first, int count, int more = 0, int moreCount = 0) const {
        std::array<char, kMaxFramePosition + 1> latin1{};
        std::size_t n = 0;
        for (int p = first; p < first + count && n < latin1.size(); ++p)
            latin1[n++] = static_cast<char>(byteOrZero(p));
        for (int p = more; p < more + moreCount && n < latin1.size(); ++p)
            latin1[n++] = static_cast<char>(byteOrZero(p));
        return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(n));
    }
    // The first position not received from first on.
    int firstMissing(int first) const { return std::max(first, frame_.length + 1); }

private:
    const StatusFrame& frame_;
};

bool decimalDigitsOnly(const QString& s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

constexpr int kModelDigit = 9;
constexpr int kCodeFirst = 8, kCodeLength = 3;
constexpr int kSerialLength = 5;

} // namespace

FrameSender decodeSender(const StatusFrame& frame) {
    const Reader in(frame);
    FrameSender s;
    const std::uint8_t digit = in.byteOrZero(kModelDigit);
    const ModuleModel* model = modelByDigit(static_cast<char>(digit));
    if (!model) {
        s.error = in.has(kModelDigit, kModelDigit)
                      ? DecodeError{DecodeError::UnknownModel, kModelDigit, QString(QChar(digit))}
                      : DecodeError{DecodeError::Short, in.firstMissing(kModelDigit), {}};
        return s;
    }
    const int first = model->serialPosition;
    const int last = first + kSerialLength - 1;
    s.serial = in.text(first, kSerialLength, kModelDigit, 2);
    if (!in.has(first, last))
        s.error = {DecodeError::Short, in.firstMissing(first), {}};
    else if (const auto n = toInt(s.serial); !decimalDigitsOnly(s.serial) || !n)
        s.error = {DecodeError::NotANumber, first, s.serial};
    else
        s.number = *n;
    return s;
}

FrameModel decodeModel(const StatusFrame& frame) {
    const Reader in(frame);
    FrameModel m;
    m.text = in.text(kCodeFirst, kCodeLength);
    if (!in.has(kCodeFirst, kCodeFirst + kCodeLength - 1)) {
        m.error = {DecodeError::Short, in.firstMissing(kCodeFirst), {}};
        return m;
    }
    const auto code = toInt(m.text);
    if (!code)
        m.error = {DecodeError::NotANumber, kCodeFirst, m.text};
    else if (!(m.model = modelByCode(*code)))
        m.error = {DecodeError::UnknownModel, kCodeFirst, m.text};
    return m;
}

ModuleStatus decodeStatus(const StatusFrame& frame, const ModuleModel& model) {
    const Reader in(frame);
    ModuleStatus st;
    // The positions the model reads, bytes or characters.
    auto fieldEnd = [](const PointField& f, int count) {
        return count == 0                       ? 0
               : f.encoding == PointField::Bits ? f.position
                                                : f.position + count - 1;
    };
    const int last = std::max(
        {fieldEnd(model.inputs, model.inputCount), fieldEnd(model.outputs, model.outputCount),
         model.analogCount ? model.analogPosition + 4 * model.analogCount - 1 : 0});
    if (last > 0 && !in.has(1, last)) {
        st.error = {DecodeError::Short, in.firstMissing(1), {}};
        return st;
    }
    auto read = [&](const PointField& f, int count, bool* states) {
        for (int k = 0; k < count; ++k)
            states[k] = f.encoding == PointField::Bits ? (frame.at(f.position) >> k) & 1
                                                       : frame.at(f.position + k) == '1';
    };
    read(model.inputs, std::min(model.inputCount, ModuleStatus::kMaxInputs), st.inputs.data());
    read(model.outputs, std::min(model.outputCount, ModuleStatus::kMaxOutputs), st.outputs.data());
    for (int k = 0; k < std::min(model.analogCount, ModuleStatus::kMaxAnalog); ++k) {
        const int first = model.analogPosition + 4 * k;
        auto& text = st.analogText[static_cast<std::size_t>(k)];
        text = in.text(first, 4);
        const auto value = toInt(text);
        if (value)
            st.analogValue[static_cast<std::size_t>(k)] = *value;
        else if (!st.error)
            st.error = {DecodeError::NotANumber, first, text};
    }
    return st;
}

} // namespace telvara
