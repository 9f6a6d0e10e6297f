/*
 * Backs the point dialog. open fills a PointView from one table row and pauses the grid-refresh
 * flag until leave. status reports whether the module confirmed the command, and switchOutput
 * sends a Tela command through the CommandGate. save and setRemoteAllowed change stored settings
 * and record each change in the audit trail. Table reads happen under the point-table lock;
 * database writes and audit rows happen after it is released.
 */
#include "operator/PointDialog.h"

#include "audit/AuditTrail.h"
#include "core/DatabaseError.h"
#include "core/Login.h"
#include "core/SoftwarePasswordCheck.h"
#include "operator/PulseTime.h"
#include "operator/RemoteConsent.h"
#include "points/PointTable.h"

#include <QStringList>

namespace telvara {

namespace {

// The row field holds what the opener wrote; a number outside the table reads as an empty row.
QString cellOf(const PointTable& table, int column, int linha) {
    // Bounds are checked against kRows, so only an index outside the whole table reads as empty.
    if (linha < 0 || linha >= kRows)
        return {};
    return table.cell(column, linha);
}

// The stored settings of a point, by the names the audit trail gives them.
struct SettingCell {
    int column;
    const char* label;
};
// Order matters: save pairs the lists from settingsOf by position and takes the label and column
// from the same index.
const SettingCell kSettings[] = {
    {col::Nome, "Nome"},       {col::Senha, "Senha"},     {col::EP, "Exibir no painel"},
    {col::Tipo, "Tipo"},       {col::Valor, "Valor"},     {col::Param1, "Param1"},
    {col::Param2, "Param2"},   {col::Param3, "Param3"},   {col::Param4, "Param4"},
    {col::ALMin, "AL mínimo"}, {col::ALMax, "AL máximo"}, {col::Unid, "Unidade"},
};

QStringList settingsOf(const PointTable& table, int linha) {
    QStringList out;
    for (const SettingCell& s : kSettings)
        out << cellOf(table, s.column, linha);
    return out;
}

} // namespace

PointDialog::PointDialog(PointTable& table, CommandGate& commands, TableConnection& bdValores,
                         const LocaleFormats& formats, const QString& softwarePassword)
    : table_(table)
    , commands_(commands)
    , bdValores_(bdValores)
    , formats_(formats)
    , softwarePassword_(softwarePassword) {}

PointView PointDialog::open(int linha) {
    auto lock = table_.lock();
    const auto cell = [&](int column) {
        return cellOf(table_, column, linha);
    };
    PointView v;
    v.ns = QStringLiteral("Ns: ") + cell(col::Numero).left(5);
    v.ip = QStringLiteral("IP: ") + cell(col::IP);
    v.modelo = cell(col::Modelo);
    v.io = QStringLiteral("I/O: ") + cell(col::IO);
    v.status = QStringLiteral("Status: ") + cell(col::StLido);
    v.nome = cell(col::Nome);
    v.senha = cell(col::Senha);
    for (int i = 0; i < 4; ++i)
        v.params[static_cast<std::size_t>(i)] = cell(col::Param1 + i);
    v.alMin = cell(col::ALMin);
    v.alMax = cell(col::ALMax);
    v.unid = cell(col::Unid);
    v.exibir = cell(col::EP) == QLatin1String("1");
    const QString valor = cell(col::Valor);
    // Valor holds either "SOM" or a pulse specification; only the latter fills the time box, and
    // an empty Valor leaves it blank.
    v.som = valor == QLatin1String("SOM");
    if (!valor.isEmpty() && !v.som)
        v.tempo = pulseTimeText(valor, formats_);
    v.arrangement = arrangementFor(cell(col::Tipo));
    // Remote consent is read only for kinds with the ON/OFF control, which are the two digital
    // outputs.
    if (v.arrangement && v.arrangement->comandoVisible)
        v.remoto = commands_.remoteConsent(cell(col::Numero), cell(col::IO));
    // While the flag is cleared, the custom panel answers clicks with "Aguarde..." until leave
    // sets it again.
    table_.TimerAtualizaGrid_Enabled = false;
    open_ = true;
    return v;
}

PointDialog::Status PointDialog::status(int linha) const {
    auto lock = table_.lock();
    const QString lido = cellOf(table_, col::StLido, linha);
    // The flag is true once the read state matches the commanded state, which is the module's
    // confirmation.
    return {QStringLiteral("Status: ") + lido, lido == cellOf(table_, col::StCom, linha)};
}

CommandOutcome PointDialog::switchOutput(int linha) {
    // A Tela request carries only the row: no password and no point check.
    CommandRequest request;
    request.source = CommandSource::Tela;
    request.who = workstationLogin();
    request.row = linha;
    CommandOutcome outcome = commands_.execute(request);
    // The error surfaces as an exception after the gate has already switched the output.
    if (!outcome.eventError.isEmpty())
        throw DatabaseError(outcome.eventError);
    return outcome;
}

SaveOutcome PointDialog::save(int linha, const PointForm& form) {
    if (form.nome.isEmpty()) // before the database is needed
        return {SaveOutcome::Result::NameMissing, {}};
    QStringList before, after;
    QString serial, io;
    {
        auto lock = table_.lock();
        // The before snapshot and the point's identity are taken before savePointSettings changes
        // the row.
        before = settingsOf(table_, linha);
        serial = cellOf(table_, col::Numero, linha);
        io = cellOf(table_, col::IO, linha);
    }
    const SaveOutcome outcome =
        savePointSettings(table_, bdValores_.table(), linha, form, formats_);
    // A refused save, or no audit trail, ends here with no audit row.
    if (outcome.result != SaveOutcome::Result::Saved || !commands_.audit())
        return outcome;
    AuditEntry e;
    {
        auto lock = table_.lock();
        after = settingsOf(table_, linha);
        e.at = table_.now();
        e.ponto = auditPoint(serial, io, cellOf(table_, col::Nome, linha));
    }
    QStringList changes;
    // Example: Nome changed from "A" to "B" gives Nome: "A" -> "B"; unchanged settings add
    // nothing.
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (before[i] == after[i])
            continue;
        const QString label = QString::fromUtf8(kSettings[i].label);
        // Never the password itself, old or new.
        changes << (kSettings[i].column == col::Senha
                        ? QStringLiteral("senha de comando alterada")
                        : QStringLiteral("%1: \"%2\" -> \"%3\"").arg(label, before[i], after[i]));
    }
    // A save that changed nothing leaves no audit row.
    if (changes.isEmpty())
        return outcome;
    e.origem = origem::Tela;
    e.quem = workstationLogin();
    e.acao = QStringLiteral("Gravar");
    e.detalhe = changes.join(QStringLiteral("; "));
    commands_.audit()->record(std::move(e));
    return outcome;
}

QString PointDialog::setRemoteAllowed(int linha, bool allowed, const QString& typedPassword) {
    // The software password is checked before the table or the database is touched.
    if (!softwarePasswordMatches(typedPassword, softwarePassword_))
        return kSenhaIncorreta;
    QString serial, io, nome;
    QDateTime at;
    {
        auto lock = table_.lock();
        serial = cellOf(table_, col::Numero, linha);
        io = cellOf(table_, col::IO, linha);
        nome = cellOf(table_, col::Nome, linha);
        at = table_.now();
    }
    // An empty serial, from an index outside the table or an empty row, stops before any write.
    if (serial.isEmpty())
        return QStringLiteral("O ponto da linha %1 não existe mais.").arg(linha);
    // Read before the write, so the audit row is written only for a real change.
    const bool before = commands_.remoteConsent(serial, io);
    try {
        RemoteConsent::set(bdValores_.database(), serial, io, allowed);
        // The gate's set is reloaded from the database rather than edited in place.
        commands_.setRemoteConsent(RemoteConsent::load(bdValores_.database()));
    } catch (const std::exception& e) {
        // A failure returns its text instead of the empty success string, and no audit row is
        // written.
        return QString::fromUtf8(e.what());
    }
    if (commands_.audit() && before != allowed) {
        AuditEntry e;
        e.at = at;
        e.origem = origem::Tela;
        e.quem = workstationLogin();
        e.acao = QStringLiteral("comando remoto permitido");
        e.ponto = auditPoint(serial, io, nome);
        e.detalhe = allowed ? QStringLiteral("off -> on") : QStringLiteral("on -> off");
        commands_.audit()->record(std::move(e));
    }
    return {};
}

void PointDialog::leave() {
    // Calling leave twice, or without open, does nothing.
    if (!open_)
        return;
    auto lock = table_.lock();
    table_.TimerAtualizaGrid_Enabled = true;
    open_ = false;
}

} // namespace telvara
