#include "operator/PointDialog.h"

#include "operator/CommandEvent.h"
#include "operator/PulseTime.h"
#include "points/PointTable.h"

namespace telvara {

namespace {

// The row field holds what the opener wrote; a number outside the table reads as an empty row.
QString cellOf(const PointTable& table, int column, int linha) {
    if (linha < 0 || linha >= kRows)
        return {};
    return table.cell(column, linha);
}

} // namespace

PointDialog::PointDialog(PointTable& table, EventLog& log, TableConnection& bdValores,
                         const LocaleFormats& formats)
    : table_(table)
    , log_(log)
    , bdValores_(bdValores)
    , formats_(formats) {}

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
    v.som = valor == QLatin1String("SOM");
    if (!valor.isEmpty() && !v.som)
        v.tempo = pulseTimeText(valor, formats_);
    v.arrangement = arrangementFor(cell(col::Tipo));
    table_.TimerAtualizaGrid_Enabled = false;
    open_ = true;
    return v;
}

PointDialog::Status PointDialog::status(int linha) const {
    auto lock = table_.lock();
    const QString lido = cellOf(table_, col::StLido, linha);
    return {QStringLiteral("Status: ") + lido, lido == cellOf(table_, col::StCom, linha)};
}

bool PointDialog::switchOutput(int linha) {
    auto lock = table_.lock();
    const QString com = cellOf(table_, col::StCom, linha);
    if (cellOf(table_, col::StLido, linha) != com && com != QLatin1String("PUL"))
        return false;
    commandOutputLocked(table_, log_, linha);
    return true;
}

SaveOutcome PointDialog::save(int linha, const PointForm& form) {
    if (form.nome.isEmpty()) // before the database is needed
        return {SaveOutcome::Result::NameMissing, {}};
    return savePointSettings(table_, bdValores_.table(), linha, form, formats_);
}

void PointDialog::leave() {
    if (!open_)
        return;
    auto lock = table_.lock();
    table_.TimerAtualizaGrid_Enabled = true;
    open_ = false;
}

} // namespace telvara
