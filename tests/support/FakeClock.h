/*
 * A Clock whose time changes only through set and advanceSecs. A mutex guards the stored time, so
 * threads under test can read it while the test moves it.
 */
#pragma once

#include "core/Clock.h"

#include <mutex>

namespace telvara::test {

// A clock that only moves when told to.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start)
        : now_(std::move(start)) {}
    QDateTime now() const override {
        std::lock_guard g(m_);
        return now_;
    }
    void set(QDateTime t) {
        std::lock_guard g(m_);
        now_ = std::move(t);
    }
    void advanceSecs(qint64 s) {
        std::lock_guard g(m_);
        // A negative count moves the time back.
        now_ = now_.addSecs(s);
    }

private:
    mutable std::mutex m_;
    QDateTime now_;
};

} // namespace telvara::test
