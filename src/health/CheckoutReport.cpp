/*
 * Turns a commissioning checkout, finished or interrupted, into a printable report structure and
 * into a CSV file. checkoutReport fills the title, header fields, summary sentences, one row per
 * output point, one row per input change, notes and signature blocks. saveCheckoutCsv writes the
 * same per-point rows and lays the input changes out in the same twelve columns, each row prefixed
 * with module and run details. Both share outputColumns and outputRow, so the two outputs keep one
 * column order, and both format dates and times through the given LocaleFormats.
 */
#include "health/CheckoutReport.h"

#include "health/CommissioningCheckout.h"
#include "records/CsvWriter.h"

#include <set>

namespace telvara {

namespace {

// An invalid QDateTime prints as a dash; otherwise the locale's date and time are joined by a
// space.
QString moment(const QDateTime& t, const LocaleFormats& f) {
    return t.isValid() ? f.date(t.date()) + ' ' + f.time(t.time()) : QStringLiteral("-");
}

// A negative answerMs prints as a dash, while zero is printed as a real time.
QString answer(const CheckoutDirection& d) {
    return d.answerMs < 0 ? QStringLiteral("-") : QString::number(d.answerMs);
}

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QStringList outputColumns() {
    return {QStringLiteral("Ponto"),
            QStringLiteral("Nome"),
            QStringLiteral("Tipo"),
            QStringLiteral("Hora"),
            QStringLiteral("Encontrado"),
            QStringLiteral("Ligar"),
            QStringLiteral("Retorno ligar (ms)"),
            QStringLiteral("Desligar"),
            QStringLiteral("Retorno desligar (ms)"),
            QStringLiteral("Deixado"),
            QStringLiteral("Restauração"),
            QStringLiteral("Resultado")};
}

// The twelve cells follow outputColumns in order, with the ON and OFF directions looked up by
// name.
QStringList outputRow(const CheckoutPoint& p, const LocaleFormats& f) {
    const CheckoutDirection& on = p.towards(QStringLiteral("ON"));
    const CheckoutDirection& off = p.towards(QStringLiteral("OFF"));
    return {p.io,
            p.name,
            p.kind,
            p.started.isValid() ? f.time(p.started.time()) : QStringLiteral("-"),
            orDash(p.foundRead),
            checkoutResultText(on.result),
            answer(on),
            checkoutResultText(off.result),
            answer(off),
            orDash(p.leftRead),
            orDash(restoreCheckText(p.restore)),
            checkoutResultText(p.result)};
}

} // namespace

CheckoutReport checkoutReport(const CommissioningCheckout& c, const QString& login,
                              const LocaleFormats& f) {
    CheckoutReport r;
    const CheckoutModule& m = c.module();
    r.title = QStringLiteral("Verificação de comissionamento - módulo %1").arg(m.serial);
    // An interrupted run gets a banner as well as the Interrompida status in the fields.
    if (c.interrupted())
        r.banner = QStringLiteral("VERIFICAÇÃO INTERROMPIDA");
    r.fields = {{QStringLiteral("Módulo"), m.serial},
                {QStringLiteral("Modelo"), m.model},
                {QStringLiteral("Endereço"), m.address},
                {QStringLiteral("Usuário"), orDash(login)},
                {QStringLiteral("Início"), moment(c.startedAt(), f)},
                {QStringLiteral("Término"), moment(c.endedAt(), f)},
                {QStringLiteral("Situação"),
                 c.interrupted() ? QStringLiteral("Interrompida") : QStringLiteral("Concluída")}};
    if (c.repeatOf().isValid())
        r.fields.push_back(
            {QStringLiteral("Repetição"),
             QStringLiteral("pontos com falha da verificação de %1").arg(moment(c.repeatOf(), f))});

    // The restore sentence counts only outputs that were switched. Example: 10 points with 2
    // untouched give "de 8 saídas acionadas".
    const auto n = c.counts();
    const auto total = c.points().size();
    r.summary << QStringLiteral("Saídas: %1. OK: %2; sem retorno: %3; não testadas: %4.")
                     .arg(total)
                     .arg(n.ok)
                     .arg(n.noReturn)
                     .arg(n.notTested);
    QString restore =
        QStringLiteral("Restauração ao estado encontrado conferida em %1 de %2 saídas acionadas")
            .arg(n.restored)
            .arg(total - static_cast<std::size_t>(n.untouched));
    if (n.restoreFailed > 0)
        restore += QStringLiteral("; FALHOU em %1").arg(n.restoreFailed);
    if (n.restoreUnconfirmed > 0)
        restore += QStringLiteral("; não conferida em %1").arg(n.restoreUnconfirmed);
    if (n.untouched > 0)
        restore += QStringLiteral("; %1 não acionadas").arg(n.untouched);
    r.summary << restore + '.';
    // A set counts each input once, however often it changed. Example: input X changing twice and
    // Y once gives 2 inputs and 3 changes.
    std::set<QString> changed;
    for (const InputChange& i : c.inputChanges())
        changed.insert(i.io);
    r.summary << (changed.empty()
                      ? QStringLiteral("Nenhuma entrada mudou durante a verificação.")
                      : QStringLiteral("Entradas que mudaram: %1 (%2 %3).")
                            .arg(changed.size())
                            .arg(c.inputChanges().size())
                            .arg(c.inputChanges().size() == 1 ? QStringLiteral("mudança")
                                                              : QStringLiteral("mudanças")));

    r.outputColumns = outputColumns();
    // Records whether any point is a pulse output; only then is the pulse note added.
    bool pulses = false;
    for (const CheckoutPoint& p : c.points()) {
        r.outputRows.push_back(outputRow(p, f));
        pulses = pulses || p.pulse();
    }
    r.inputColumns = {QStringLiteral("Hora"), QStringLiteral("Entrada"), QStringLiteral("Nome"),
                      QStringLiteral("De"), QStringLiteral("Para")};
    for (const InputChange& i : c.inputChanges())
        r.inputRows.push_back({f.time(i.at.time()), i.io, i.name, i.from, i.to});

    if (pulses)
        r.notes << QStringLiteral("Saída de pulso (SAIDA DIGP): \"Ligar\" é o pulso visto ligado; "
                                  "\"Desligar\" é o fim do pulso, contado desde o comando.");
    r.notes << QStringLiteral("Um tempo de retorno só aparece quando o módulo informou a mudança. "
                              "Uma saída que não respondeu ao primeiro comando não é testada na "
                              "volta.");
    // The checkout's last error, when there is one, is added as the final note.
    if (!c.lastError().isEmpty())
        r.notes << QStringLiteral("Observação: %1").arg(c.lastError());
    r.signers = {QStringLiteral("Executante"), QStringLiteral("Testemunha")};
    r.signatureLines = {QStringLiteral("Nome"), QStringLiteral("Assinatura"),
                        QStringLiteral("Data")};
    return r;
}

// Returns whatever saveCsv returns, using the separator chosen for the locale. Unlike the report,
// an empty login is written as it is, not as a dash.
QString saveCheckoutCsv(const QString& path, const CommissioningCheckout& c, const QString& login,
                        const LocaleFormats& f) {
    const CheckoutModule& m = c.module();
    const QStringList prefix{m.serial,
                             m.model,
                             m.address,
                             login,
                             moment(c.startedAt(), f),
                             moment(c.endedAt(), f),
                             c.interrupted() ? QStringLiteral("Interrompida")
                                             : QStringLiteral("Concluída")};
    std::vector<QStringList> rows;
    for (const CheckoutPoint& p : c.points())
        rows.push_back(prefix + outputRow(p, f));
    for (const InputChange& i : c.inputChanges()) {
        // Input changes reuse the output columns. Ponto, Nome, Tipo and Hora get their own values,
        // the old reading goes in Encontrado (4), the new one in Deixado (9), and "mudou" in
        // Resultado (11); the rest stay dashes.
        QStringList row(outputColumns().size(), QStringLiteral("-"));
        row[0] = i.io;
        row[1] = i.name;
        row[2] = QStringLiteral("ENTRADA DIG");
        row[3] = f.time(i.at.time());
        row[4] = i.from;
        row[9] = i.to;
        row[11] = QStringLiteral("mudou");
        rows.push_back(prefix + row);
    }
    // The seven run columns match prefix in order. The start column is titled "Data e hora" here
    // but "Início" in the report.
    const QStringList header = QStringList{QStringLiteral("Módulo"),      QStringLiteral("Modelo"),
                                           QStringLiteral("Endereço"),    QStringLiteral("Usuário"),
                                           QStringLiteral("Data e hora"), QStringLiteral("Término"),
                                           QStringLiteral("Situação")} +
                               outputColumns();
    return saveCsv(path, header, rows, CsvWriter::separatorFor(f));
}

} // namespace telvara
