#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <vector>

namespace telvara {

class PointTable;

// What a point's value is worth to a consumer.
inline const QString kQualidadeBoa = QStringLiteral("boa");
inline const QString kQualidadeSemComunicacao = QStringLiteral("sem comunicação");
inline const QString kQualidadeForaDaFaixa = QStringLiteral("fora da faixa");
inline const QString kQualidadeNaoRegistrado = QStringLiteral("não registrado");

// What a point message says of one row: the fields an operator sees, without the time.
struct PointState {
    QString serie, modelo, ip, io, tipo, nome, lido, comandado, valor, unidade, evento;
    // Added fields have defaults, so initialisations that leave them out stay as they were.
    std::optional<double> valorNum = {}; // `valor` as a number; none when it is not one
    QString qualidade = kQualidadeBoa;
    bool operator==(const PointState&) const = default;
    // "<serial>/<io>", each made safe as a topic level.
    QString key() const;
};

// The rows in use, in table order. The caller holds the point-table lock.
std::vector<PointState> pointStates(const PointTable& table);

// A topic level from free text: '/', '+', '#' and NUL would change the topic's meaning.
QString topicLevel(const QString& text);
// ISO 8601 in UTC with milliseconds ("2026-12-13T08:48:32.123Z").
QString isoUtc(const QDateTime& at);

// UTF-8 JSON payloads.
QByteArray pointPayload(const PointState& p, const QDateTime& at);
// An event record: its Indice and the eight other columns as stored, and when it happened;
// `seq`, when known, numbers the panel's event and total messages over its life.
QByteArray eventPayload(const QStringList& columns, const QVariantList& values, const QDateTime& at,
                        std::optional<std::uint64_t> seq = {});
// A totalizer record: its six columns as stored, and when the total was handed over.
QByteArray totalPayload(const QStringList& columns, const QVariantList& values, const QDateTime& at,
                        std::optional<std::uint64_t> seq = {});

} // namespace telvara
