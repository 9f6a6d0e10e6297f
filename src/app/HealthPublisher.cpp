/*
 * Turns module health figures into retained MQTT messages. healthTopic and healthPayload build
 * each module's topic and JSON body. HealthPublisher::step picks the due modules, remembering per
 * module number the state and time of the last publication under the current prefix.
 */
#include "app/HealthPublisher.h"

#include "mqtt/MqttLink.h"
#include "mqtt/MqttMessages.h"

#include <QJsonValue>

#include <cmath>

namespace telvara {

namespace {

// As the window shows them: two decimals.
double twoDecimals(double v) {
    // Example: 97.456 gives round(9745.6) = 9746, so 97.46.
    return std::round(v * 100.0) / 100.0;
}

} // namespace

QString healthTopic(const ModuleFigures& f) {
    return QStringLiteral("modulos/%1/saude").arg(topicLevel(f.serial));
}

QJsonObject healthPayload(const ModuleFigures& f, const QDateTime& now) {
    // A negative ageMs gives a null ultimo_quadro; otherwise the frame time is now minus the age.
    return {
        {QStringLiteral("serie"), f.serial},
        {QStringLiteral("estado"), stateText(f.state)},
        {QStringLiteral("conexoes"), f.connections},
        {QStringLiteral("quadros"), f.frames},
        {QStringLiteral("quadros_por_segundo"), twoDecimals(f.framesPerSecond)},
        // A time, not an age: a retained message is read long after it was sent.
        {QStringLiteral("ultimo_quadro"),
         f.ageMs < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(isoUtc(now.addMSecs(-f.ageMs)))},
        {QStringLiteral("respostas"), f.answers},
        {QStringLiteral("comandos"), f.commands},
        {QStringLiteral("recusados"), f.refused},
        {QStringLiteral("ultimo_motivo"), f.lastReason},
        {QStringLiteral("silencios"), f.silentPeriods},
        {QStringLiteral("reconexoes"), f.reconnects},
        {QStringLiteral("segundos_ouvido"), f.secondsHeard},
        {QStringLiteral("disponibilidade_inicio"), twoDecimals(f.availabilityStart)},
        {QStringLiteral("disponibilidade_hoje"), twoDecimals(f.availabilityToday)},
        {QStringLiteral("hora"), isoUtc(now)},
    };
}

int HealthPublisher::step(const std::vector<ModuleFigures>& figures, const QDateTime& now,
                          MqttLink& link) {
    // A disabled link counts as an empty prefix. Any change of prefix, including on to off,
    // forgets past publications, so every module is due again.
    const QString tree = link.settings().enabled() ? link.settings().topicPrefix() : QString();
    if (tree != tree_) {
        published_.clear();
        tree_ = tree;
    }
    if (tree.isEmpty())
        return 0;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    int count = 0;
    for (const ModuleFigures& f : figures) {
        const auto last = published_.find(f.module);
        // Skipped only when the state is unchanged and less than kEveryMs has passed. Published at
        // 0 ms, the same state at 59,999 ms is skipped and at 60,000 ms is sent.
        if (last != published_.end() && last->second.state == f.state &&
            nowMs - last->second.atMs < kEveryMs)
            continue;
        link.publishState(healthTopic(f), healthPayload(f, now));
        published_[f.module] = {f.state, nowMs};
        ++count;
    }
    return count;
}

} // namespace telvara
