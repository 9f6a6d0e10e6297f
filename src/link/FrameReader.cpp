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
    for (int p = first; p < first + 5; ++p)
        s += QChar(frame.at(p));
    s += QChar(frame.at(9));
    s += QChar(frame.at(10));
    return s;
}

std::optional<int> toInt(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    int i = 0;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-'))
        i = 1;
    if (i == t.size())
        return std::nullopt;
    for (int k = i; k < t.size(); ++k)
        if (t[k] < QLatin1Char('0') || t[k] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

bool isDecimalSerial(const QString& serial) {
    if (serial.isEmpty())
        return false;
    for (QChar c : serial)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return toInt(serial).has_value();
}

} // namespace telvara
