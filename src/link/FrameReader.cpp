/*
 * Reads a status frame's seven-character serial number at the positions its model digit names, and
 * checks that a serial is a decimal integer.
 */
#include "link/FrameReader.h"

#include "link/ModuleModels.h"

namespace telvara {

QString serialNumber(const StatusFrame& frame) {
    const ModuleModel* model = modelByDigit(static_cast<char>(frame.at(9)));
    if (!model)
        return {};
    const int first = model->serialPosition;
    QString s;
    s.reserve(7);
    // StatusFrame::at throws std::out_of_range if a model's serial position would read past
    // position 36.
    for (int p = first; p < first + 5; ++p)
        s += QChar(frame.at(p));
    s += QChar(frame.at(9));
    s += QChar(frame.at(10));
    return s;
}

bool isDecimalSerial(const QString& serial) {
    if (serial.isEmpty())
        return false;
    for (QChar c : serial)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // Passing the digit check is not enough: toInt must also return a value.
    return toInt(serial).has_value();
}

} // namespace telvara
