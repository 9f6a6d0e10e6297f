/*
 * Turns point-table rows and log rows into compact JSON payloads and MQTT topic levels.
 * pointStates must run with the table lock held. It copies the shown fields of each row in use,
 * plus a parsed number and a quality word, and pointPayload turns one into a message stamped with
 * the hand-over time. Event and total records share recordPayload, which pairs columns with values
 * and adds the UTC time and, when given, the sequence number.
 */
#include "mqtt/MqttMessages.h"

#include "link/AnalogScaling.h"
#include "points/PointTable.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace telvara {

namespace {

QByteArray recordPayload(const QStringList& columns, const QVariantList& values,
                         const QDateTime& at, std::optional<std::uint64_t> seq) {
    QJsonObject o;
    // Pairs stop at the shorter list. Example: three columns and two values give two keys.
    for (int i = 0; i < columns.size() && i < values.size(); ++i)
        o.insert(columns[i], QJsonValue::fromVariant(values[i]));
    // Inserted after the columns, so a column named "hora" is replaced by the record's time.
    o.insert(QStringLiteral("hora"), isoUtc(at));
    if (seq)
        o.insert(QStringLiteral("seq"), static_cast<double>(*seq));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The shown value as a number: the link writes it with the workstation's decimal separator and
// no grouping.
std::optional<double> number(QString text) {
    // Example: "12,5" becomes "12.5" and parses as 12.5. Text such as "inf", which is not finite,
    // or text that fails to parse gives no number.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional(v) : std::nullopt;
}

bool isAnalog(const QString& tipo) {
    return tipo.startsWith(QLatin1String("ENTRADA AN")) ||
           tipo.startsWith(QLatin1String("SAIDA AN"));
}

QString quality(const PointTable& table, int row, const std::optional<double>& value) {
    // Checks run in order: a disconnected module wins, then a row with neither reading nor shown
    // value, then an out-of-scale analog reading, and otherwise the quality is good.
    if (table.cell(col::Evento, row) == QLatin1String("Desconectado"))
        return kQualidadeSemComunicacao;
    if (table.cell(col::StLido, row).isEmpty() && table.cell(col::ValorExibido, row).isEmpty())
        return kQualidadeNaoRegistrado;
    // A reading beyond the channel's scale: the sensor or its wiring, not the process.
    if (value && isAnalog(table.cell(col::Tipo, row)))
        if (const auto s = readAnalogSettings(table, row); s && s->iniEsc != s->fimEsc) {
            const double low = std::min(s->iniEsc, s->fimEsc);
            const double high = std::max(s->iniEsc, s->fimEsc);
            if (*value < low || *value > high)
                return kQualidadeForaDaFaixa;
        }
    return kQualidadeBoa;
}

} // namespace

QString PointState::key() const {
    return topicLevel(serie) + QLatin1Char('/') + topicLevel(io);
}

std::vector<PointState> pointStates(const PointTable& table) {
    table.assertHeld();
    std::vector<PointState> out;
    out.reserve(static_cast<std::size_t>(table.Total_disp));
    for (int r = 0; r < table.Total_disp; ++r) {
        const std::optional<double> value = number(table.cell(col::ValorExibido, r));
        out.push_back({table.cell(col::Numero, r), table.cell(col::Modelo, r),
                       table.cell(col::IP, r), table.cell(col::IO, r), table.cell(col::Tipo, r),
                       table.cell(col::Nome, r), table.cell(col::StLido, r),
                       table.cell(col::StCom, r), table.cell(col::ValorExibido, r),
                       table.cell(col::Unid, r), table.cell(col::Evento, r), value,
                       quality(table, r, value)});
    }
    return out;
}

QString topicLevel(const QString& text) {
    QString t = text.trimmed();
    // Replaces the level separator, the wildcards and NUL. Example: " A/B+1 " becomes "A_B_1", and
    // blank text becomes "_" so no level is empty.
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
        {QStringLiteral("serie"), p.serie},
        {QStringLiteral("modelo"), p.modelo},
        {QStringLiteral("ip"), p.ip},
        {QStringLiteral("io"), p.io},
        {QStringLiteral("tipo"), p.tipo},
        {QStringLiteral("nome"), p.nome},
        {QStringLiteral("lido"), p.lido},
        {QStringLiteral("comandado"), p.comandado},
        {QStringLiteral("valor"), p.valor},
        {QStringLiteral("unidade"), p.unidade},
        {QStringLiteral("evento"), p.evento},
        {QStringLiteral("hora"), isoUtc(at)},
        {QStringLiteral("valorNum"), p.valorNum ? QJsonValue(*p.valorNum) : QJsonValue()},
        {QStringLiteral("qualidade"), p.qualidade},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray eventPayload(const QStringList& columns, const QVariantList& values, const QDateTime& at,
                        std::optional<std::uint64_t> seq) {
    return recordPayload(columns, values, at, seq);
}

QByteArray totalPayload(const QStringList& columns, const QVariantList& values, const QDateTime& at,
                        std::optional<std::uint64_t> seq) {
    return recordPayload(columns, values, at, seq);
}

} // namespace telvara
