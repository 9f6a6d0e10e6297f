/*
 * Builds the ASCII command frames for modules by joining the common header, a command code with
 * its fields, and the module's serial characters with the closing '>'. Each command set (01, 02,
 * 04) has its own builders, and the caller picks those that match the module. It also parses a
 * stored pulse code into its unit letter and two-digit length.
 */
#include "link/CommandFrames.h"

namespace telvara {

namespace frames {

namespace {
const std::string kHeader = "<VOLKZUW";
std::string close(const std::string& numPuro) {
    return numPuro + ">";
}
} // namespace

std::string zeroPadded(int value, std::size_t width) {
    std::string s = std::to_string(value);
    // Padding only ever lengthens: zeroPadded(7, 3) gives "007", while zeroPadded(1234, 3) stays
    // "1234".
    if (s.size() < width)
        s.insert(0, width - s.size(), '0');
    return s;
}

std::string idleShort(const std::string& numPuro) {
    return kHeader + "9990000000" + close(numPuro);
}

std::string idleLong(const std::string& numPuro) {
    return kHeader + "999000000000" + close(numPuro);
}

std::string setOutputs01(const std::string& states, const std::string& numPuro) {
    return kHeader + "010100" + states + close(numPuro);
}

std::string pulse01(bool seconds, std::uint8_t length, const std::string& mask,
                    const std::string& numPuro) {
    std::string f = kHeader + (seconds ? "01012" : "01011");
    // The length goes in as one byte with that value, not as digits: 25 is the single byte 25, not
    // "25".
    f.push_back(static_cast<char>(length));
    return f + mask + close(numPuro);
}

std::string switch02(bool on, const std::string& output, const std::string& numPuro) {
    return kHeader + (on ? "02012" : "02013") + output + "00000" + close(numPuro);
}

std::string pulse02(const std::string& output, const std::string& time3,
                    const std::string& numPuro) {
    return kHeader + "02014" + output + time3 + "00" + close(numPuro);
}

std::string switch04(bool on, const std::string& output, const std::string& numPuro) {
    return kHeader + (on ? "04004" : "04005") + output + "0000" + close(numPuro);
}

std::string pulse04(bool seconds, const std::string& output, const std::string& digits,
                    const std::string& numPuro) {
    return kHeader + (seconds ? "04007" : "04006") + output + "00" + digits + close(numPuro);
}

} // namespace frames

std::optional<PulseSpec> parsePulseSpec(const QString& text) {
    if (text.size() < 4)
        return std::nullopt;
    const QString digits = text.mid(2, 2);
    // isDigit also accepts digits from other scripts; the checks against '9' keep only ASCII 0 to
    // 9. Example: "PC05" gives unit 'C', digits "05" and length 5; the first character is not
    // checked.
    if (!digits[0].isDigit() || !digits[1].isDigit() || digits[0].unicode() > '9' ||
        digits[1].unicode() > '9')
        return std::nullopt;
    return PulseSpec{text[1], digits, digits.toInt()};
}

} // namespace telvara
