/*
 * Lays out the audit trail as it is shown: column titles, one row's texts in the same order, and
 * the choices of the source filter.
 */
#include "audit/AuditReport.h"

namespace telvara {

QStringList auditColumns() {
    return {QStringLiteral("Nº"),     QStringLiteral("Data"),    QStringLiteral("Hora"),
            QStringLiteral("Origem"), QStringLiteral("Quem"),    QStringLiteral("Ação"),
            QStringLiteral("Ponto"),  QStringLiteral("Detalhe"), QStringLiteral("Resultado"),
            QStringLiteral("Motivo")};
}

QStringList auditRowTexts(const AuditRow& row, const LocaleFormats& formats) {
    const AuditEntry& e = row.entry;
    // The entry's time is converted to local time before formatting, so the Data and Hora columns
    // follow the workstation's zone.
    const QDateTime local = e.at.toLocalTime();
    // A name that came with a remote message is marked as the sender's word.
    const QString quem = e.quemDeclarado && !e.quem.isEmpty()
                             ? QStringLiteral("%1 (declarado)").arg(e.quem)
                             : e.quem;
    // Order must match auditColumns: Nº, then the split date and time, then the entry fields.
    return {QString::number(row.id),
            formats.date(local.date()),
            formats.time(local.time()),
            e.origem,
            quem,
            e.acao,
            e.ponto,
            e.detalhe,
            e.resultado,
            e.motivo};
}

QStringList auditSources() {
    return {origem::Tela,        origem::Painel, origem::Remoto,
            origem::Verificacao, origem::Modbus, origem::Configuracao};
}

} // namespace telvara
