/*
 * A 30-pixel label showing a mast icon coloured by the broker link's state, with matching tooltip
 * and accessible name. setStatus ignores the published count, returns early when nothing else
 * changed, and redraws the icon only when the state itself changes.
 */
#include "mqtt/ui/MqttPicture.h"

#include <QPainter>
#include <QPixmap>

namespace telvara {

namespace {

// Off leaves the switch and gets the grey below.
QColor colourOf(MqttStatus::State s) {
    switch (s) {
    case MqttStatus::State::Connected:
        return QColor(0x2e, 0xcc, 0x40);
    case MqttStatus::State::Connecting:
        return QColor(0xff, 0xc1, 0x07);
    case MqttStatus::State::Down:
        return QColor(0xe5, 0x39, 0x35);
    case MqttStatus::State::Off:
        break;
    }
    return QColor(0x9e, 0x9e, 0x9e);
}

// A mast with two waves each side, in the state's colour.
QPixmap drawn(MqttStatus::State s, int size) {
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QPen pen(colourOf(s), 2.2);
    pen.setCapStyle(Qt::RoundCap);
    g.setPen(pen);
    const double c = size / 2.0;
    g.setBrush(colourOf(s));
    g.drawEllipse(QPointF(c, c - 2), 2.6, 2.6);
    g.drawLine(QPointF(c, c), QPointF(c, size - 3));
    g.setBrush(Qt::NoBrush);
    for (double r : {6.5, 11.0}) {
        const QRectF box(c - r, c - 2 - r, 2 * r, 2 * r);
        g.drawArc(box, -45 * 16, 90 * 16);
        g.drawArc(box, 135 * 16, 90 * 16);
    }
    return p;
}

} // namespace

TMqttPicture::TMqttPicture(QWidget* parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("ImageMqtt"));
    setFixedSize(30, 30);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setStatus(MqttStatus{}, QString());
}

// Off returns without the counts. Example: Down with reason "timeout", 3 waiting and none dropped
// gives "MQTT: desconectado: timeout; 3 mensagens aguardando".
QString TMqttPicture::describe(const MqttStatus& s, const QString& broker) {
    QString text;
    switch (s.state) {
    case MqttStatus::State::Off:
        return QStringLiteral("MQTT: desligado (clique para configurar)");
    case MqttStatus::State::Connecting:
        text = QStringLiteral("MQTT: conectando a %1").arg(broker);
        break;
    case MqttStatus::State::Connected:
        text = QStringLiteral("MQTT: conectado a %1").arg(broker);
        break;
    case MqttStatus::State::Down:
        text = QStringLiteral("MQTT: desconectado: %1").arg(s.reason);
        break;
    }
    if (s.waiting > 0)
        text += QStringLiteral("; %1 mensagens aguardando").arg(s.waiting);
    if (s.dropped > 0)
        text += QStringLiteral("; %1 eventos/totais descartados").arg(s.dropped);
    return text;
}

void TMqttPicture::setStatus(const MqttStatus& status, const QString& broker) {
    MqttStatus s = status;
    s.published = 0; // not shown: no repaint for every message
    // drawn_ is false until the first call, made by the constructor with a default status, so the
    // first call always paints.
    if (drawn_ && s == shown_)
        return;
    if (!drawn_ || s.state != shown_.state)
        setPixmap(drawn(s.state, 28));
    shown_ = s;
    drawn_ = true;
    const QString text = describe(s, broker);
    setToolTip(text);
    setAccessibleName(text);
}

} // namespace telvara
