#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace telvara {

// Where an audited action came from, as the trail stores it.
namespace origem {
inline const QString Tela = QStringLiteral("tela");
inline const QString Painel = QStringLiteral("painel");
inline const QString Remoto = QStringLiteral("remoto");
inline const QString Verificacao = QStringLiteral("verificação");
inline const QString Modbus = QStringLiteral("modbus");
inline const QString Configuracao = QStringLiteral("configuração");
} // namespace origem

// What happened to an audited request.
namespace resultado {
inline const QString Aceito = QStringLiteral("aceito");
inline const QString Recusado = QStringLiteral("recusado");
} // namespace resultado

// One row of the audit trail as it is asked for: a command (accepted or refused, with the
// reason) or a change of a setting (which one, old and new value; never a password).
struct AuditEntry {
    QDateTime at;
    QString origem;
    QString quem;
    bool quemDeclarado = false; // the name came with a remote message, nobody vouches for it
    QString acao;               // "comando ON", "porta", "senha do software", ...
    QString ponto;              // "<serial> I/O <n> <name>", empty when no point is concerned
    QString detalhe;            // the state asked, or "<old> -> <new>"
    QString resultado;          // "aceito", "recusado"; empty for a setting
    QString motivo;             // why refused, or what was done
    bool operator==(const AuditEntry&) const = default;
};

// A stored row: the entry, its number and the chain.
struct AuditRow {
    qint64 id = 0;
    AuditEntry entry;
    QString hashAnterior; // the previous row's hash, hex
    QString hash;         // SHA-256 of hashAnterior and this row's fields, hex
};

// The chained hash of a row: SHA-256 over the previous hash and every field, hex.
QString auditHash(const QString& previous, qint64 id, const AuditEntry& e);

// "ponto" text for a point of a module.
QString auditPoint(const QString& serial, const QString& io, const QString& nome);

} // namespace telvara
