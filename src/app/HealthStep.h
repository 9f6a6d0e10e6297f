#pragma once

#include "app/HealthPublisher.h"
#include "core/Clock.h"
#include "health/DailyHealthStore.h"
#include "health/ModuleHealth.h"
#include "points/PointTable.h"

namespace telvara {

class MqttLink;

// The module-health timer's step, once a second on the window's thread: takes what the counters
// hand out under the point-table lock and queues it for the daily summary, which is written once
// a minute (and at a new day and at shut-down) without the lock. With a broker link that is on,
// it also copies the figures in the same locked step and publishes them after it.
class HealthStep {
public:
    static constexpr int kIntervalMs = 1000;
    static constexpr int kWriteEverySteps = 60;

    HealthStep(PointTable& table, ModuleHealth& health, DailyHealthStore& store, const Clock& clock,
               MqttLink* mqtt = nullptr)
        : table_(table)
        , health_(health)
        , store_(store)
        , clock_(clock)
        , mqtt_(mqtt) {}

    // The database file, opened again at a write when it could not be opened before (a full disk
    // at start must not stop the panel for the sake of the summary).
    void setDatabase(const QString& path) { path_ = path; }
    // Returns whether the summary was written in this step.
    bool tick();
    // Hands out and writes everything now (shut-down).
    bool flush();

private:
    // Hands out the daily tallies; with `figures`, copies the modules' figures too.
    void take(std::vector<ModuleFigures>* figures = nullptr);

    PointTable& table_;
    ModuleHealth& health_;
    DailyHealthStore& store_;
    const Clock& clock_;
    MqttLink* mqtt_;
    HealthPublisher publisher_;
    bool openStore();

    QString path_;
    int steps_ = 0;
    QDate lastDay_;
};

} // namespace telvara
