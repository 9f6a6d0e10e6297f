#pragma once

#include <QString>

#include <vector>

namespace telvara::test {

// Reads a module's outputs ('1' ON, input 1 first) as seen after a checkout was stopped: each
// output may only go back to the state it was found in, and once there it stays. Returns what
// broke that rule, or an empty text.
inline QString movedAfterStop(const QString& found, const QString& atStop,
                              const std::vector<QString>& after) {
    std::vector<bool> back;
    for (qsizetype i = 0; i < found.size(); ++i)
        back.push_back(i < atStop.size() && atStop[i] == found[i]);
    for (std::size_t k = 0; k < after.size(); ++k) {
        const QString& bits = after[k];
        for (qsizetype i = 0; i < found.size() && i < bits.size(); ++i) {
            if (bits[i] == found[i])
                back[static_cast<std::size_t>(i)] = true;
            else if (back[static_cast<std::size_t>(i)])
                return QStringLiteral("output %1 switched after the stop: %2 in reading %3, "
                                      "found %4")
                    .arg(i + 1)
                    .arg(bits)
                    .arg(k + 1)
                    .arg(found);
        }
    }
    return {};
}

} // namespace telvara::test
