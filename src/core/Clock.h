#pragma once

#include <QDateTime>

namespace telvara {

// Wall clock of the workstation, injectable so that hours ON and timestamps can be tested
// without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    static SystemClock& instance();
};

} // namespace telvara
