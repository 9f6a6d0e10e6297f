#pragma once

#include "health/ModuleHealth.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <map>
#include <vector>

namespace telvara {

class MqttLink;

// Module health on the broker, <prefix>/modulos/<serial>/saude: what the health window shows of
// each module, retained, so that a dashboard opened later sees it. A module is published when
// first seen, at once when its state changes, and otherwise once a minute.
class HealthPublisher {
public:
    static constexpr qint64 kEveryMs = 60'000;

    // Publishes through `link` the modules of `figures` (copied under the point-table lock by
    // the caller) that are due at `now`; returns how many. While the link is off nothing is
    // published, and every module is due again once it is on or under another prefix.
    int step(const std::vector<ModuleFigures>& figures, const QDateTime& now, MqttLink& link);

private:
    struct Published {
        HealthState state = HealthState::Normal;
        qint64 atMs = 0;
    };
    std::map<int, Published> published_;
    QString tree_; // the prefix they were published under; empty while the link is off
};

// The suffix under the prefix, "modulos/<serial>/saude".
QString healthTopic(const ModuleFigures& f);
// One module's figures as the health window shows them, with the time of its last frame and the
// time of the message (ISO 8601, UTC).
QJsonObject healthPayload(const ModuleFigures& f, const QDateTime& now);

} // namespace telvara
