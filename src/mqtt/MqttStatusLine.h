#pragma once

#include "mqtt/MqttClient.h"

#include <QString>

namespace telvara {

// What "Status:" of the main window says of the broker link: why it is down, for as long as it
// is down (its attempts to connect again included, which have no reason of their own yet), and
// nothing while it is connected or off.
class MqttStatusLine {
public:
    // The words for the link's state at this step; empty when there is nothing to say.
    QString step(const MqttStatus& status);

private:
    bool down_ = false; // since the link went down, until it is up or off
    QString reason_;
};

} // namespace telvara
