#pragma once

#include "mqtt/MqttClient.h"

#include <QLabel>

namespace telvara {

// The broker link's small picture on the banner: its colour says the state, its tooltip and
// accessible name say it in words (and why the link is down).
class TMqttPicture : public QLabel {
    Q_OBJECT
public:
    explicit TMqttPicture(QWidget* parent = nullptr);
    void setStatus(const MqttStatus& status, const QString& broker);
    // The words of the tooltip for a state.
    static QString describe(const MqttStatus& status, const QString& broker);

private:
    MqttStatus shown_;
    bool drawn_ = false;
};

} // namespace telvara
