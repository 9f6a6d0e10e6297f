#include "mqtt/MqttMessages.h"

#include "points/PointTable.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace telvara {

namespace {

QByteArray recordPayload(const QStringList& columns, const QVariantList& values,
                         const QDateTime& at) {
    QJsonObject o;
    for (int i = 0; i < columns.size() && i < values.size(); ++i)
        o.insert(columns[i], QJsonValue::fromVariant(values[i]));
    o.insert(QStringLiteral("hora"), isoUtc(at));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

QString PointState::key() const {
    return topicLevel(serie) + QLatin1Char('/') + topicLevel(io);
}

std::vector<PointState> pointStates(const PointTable& table) {
    table.assertHeld();
    std::vector<PointState> out;
    out.reserve(static_cast<std::size_t>(table.Total_disp));
    for (int r = 0; r < table.Total_disp; ++r)
        out.push_back({table.cell(col::Numero, r), table.cell(col::Modelo, r),
                       table.cell(col::IP, r), table.cell(col::IO, r), table.cell(col::Tipo, r),
                       table.cell(col::Nome, r), table.cell(col::StLido, r),
                       table.cell(col::StCom, r), table.cell(col::ValorExibido, r),
                       table.cell(col::Unid, r), table.cell(col::Evento, r)});
    return out;
}

QString topicLevel(const QString& text) {
    QString t = text.trimmed();
    for (QChar& c : t)
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') ||
            c.unicode() == 0)
            c = QLatin1Char('_');
    return t.isEmpty() ? QStringLiteral("_") : t;
}

QString isoUtc(const QDateTime& at) {
    return at.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray pointPayload(const PointState& p, const QDateTime& at) {
    const QJsonObject o{
        {QStringLiteral("serie"), p.serie},   {QStringLiteral("modelo"), p.modelo},
        {QStringLiteral("ip"), p.ip},         {QStringLiteral("io"), p.io},
        {QStringLiteral("tipo"), p.tipo},     {QStringLiteral("nome"), p.nome},
        {QStringLiteral("lido"), p.lido},     {QStringLiteral("comandado"), p.comandado},
        {QStringLiteral("valor"), p.valor},   {QStringLiteral("unidade"), p.unidade},
        {QStringLiteral("evento"), p.evento}, {QStringLiteral("hora"), isoUtc(at)},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray eventPayload(const QStringList& columns, const QVariantList& values,
                        const QDateTime& at) {
    return recordPayload(columns, values, at);
}

QByteArray totalPayload(const QStringList& columns, const QVariantList& values,
                        const QDateTime& at) {
    return recordPayload(columns, values, at);
}

} // namespace telvara
