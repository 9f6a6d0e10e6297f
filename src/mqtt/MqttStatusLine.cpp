/*
 * Remembers the last down reason across status updates: after Down, a Connecting update keeps
 * showing that reason, Connected or Off clears it, and only while down is any text returned.
 */
#include "mqtt/MqttStatusLine.h"

namespace telvara {

QString MqttStatusLine::step(const MqttStatus& status) {
    switch (status.state) {
    case MqttStatus::State::Down:
        down_ = true;
        reason_ = status.reason;
        break;
    case MqttStatus::State::Connecting:
        break;
    case MqttStatus::State::Connected:
    case MqttStatus::State::Off:
        down_ = false;
        reason_.clear();
        break;
    }
    if (!down_)
        return {};
    return reason_.isEmpty() ? QStringLiteral("MQTT desconectado")
                             : QStringLiteral("MQTT desconectado: ") + reason_;
}

} // namespace telvara
