/*
 * Stores one point's dialog settings in two places: its record in Bd_Valores, reached through the
 * cursor, and its row of the point table. The row's serial, I/O and kind are copied under the
 * table lock. The lock is then released while the record is looked up, the change to Tipo and
 * Valor is worked out and the record is written. Only after a successful post is the lock taken
 * again to update the row. Every refusal returns before edit() or insert(), so a refused save
 * reaches neither store.
 */
#include "operator/PointSettingsSave.h"

#include "operator/PulseTime.h"
#include "points/PointTable.h"

#include <optional>

namespace telvara {

namespace {

const QString kSaidaDig = QStringLiteral("SAIDA DIG");
const QString kSaidaDigP = QStringLiteral("SAIDA DIGP");
const QString kEntradaDig = QStringLiteral("ENTRADA DIG");

// A pulse time may reach 10 s when its record is created, 5 s when it is changed.
constexpr int kMaxPulseExisting = 5;
constexpr int kMaxPulseNew = 10;

// Moves the cursor onto the point record of (ns, io), past the configuration record; false when
// there is none.
bool findPointRecord(TableCursor& t, const QString& ns, const QString& io) {
    // The first record is the configuration record, so a table that is empty or holds only that
    // record has no point record; the loop starts one record past it.
    t.rewind();
    if (t.eof())
        return false;
    for (t.next(); !t.eof(); t.next())
        if (t.text(QStringLiteral("Ns")) == ns && t.text(QStringLiteral("NumeroIO")) == io)
            return true;
    // On false the cursor stands past the last record.
    return false;
}

// What the save writes into "Tipo" and "Valor"; nullopt leaves the field as it is.
struct KindChange {
    std::optional<QString> tipo;
    std::optional<QString> valor;
};

} // namespace

SaveOutcome savePointSettings(PointTable& table, TableCursor& bdValores, int linha,
                              const PointForm& form, const LocaleFormats& formats) {
    using Result = SaveOutcome::Result;
    if (form.nome.isEmpty())
        return {Result::NameMissing, {}};

    QString ns, io, tipo;
    {
        auto lock = table.lock();
        // The row number came from the dialog's opener; a table that shrank since then refuses the
        // save before anything is read.
        if (linha < 0 || linha >= table.Total_disp)
            return {Result::RowGone, {}};
        ns = table.cell(col::Numero, linha);
        io = table.cell(col::IO, linha);
        tipo = table.cell(col::Tipo, linha);
    }

    // When found, the cursor stays on the point's record, which is the one edit() below changes.
    const bool existing = findPointRecord(bdValores, ns, io);
    const QString som = form.som ? QStringLiteral("SOM") : QString();
    // With a record, the row's kind decides whether the point is a digital output; for a new
    // record it is decided by whether the pulse option was shown in the dialog.
    const bool digitalOutput =
        existing ? (tipo == kSaidaDig || tipo == kSaidaDigP) : form.pulsoVisible;
    KindChange change;
    if (digitalOutput) {
        if (form.pulso) {
            const PulseTimeCheck pulse =
                pulseSpecFor(form.tempo, existing ? kMaxPulseExisting : kMaxPulseNew, formats);
            if (!pulse.message.isEmpty())
                return {Result::Refused, pulse.message};
            // A pulse output gets kind "SAIDA DIGP" and its code in Valor, such as "PC05"; a plain
            // output gets "SAIDA DIG" and an empty Valor.
            change = {kSaidaDigP, pulse.spec};
        } else {
            change = {kSaidaDig, QString()};
        }
    } else if (existing) {
        // A digital input keeps its kind and gets "SOM" or an empty Valor from the sound box; an
        // analog input writes its own kind back; any other kind leaves both fields unchanged.
        if (tipo == kEntradaDig)
            change.valor = som;
        else if (tipo == QLatin1String("ENTRADA ANC") || tipo == QLatin1String("ENTRADA ANV"))
            change.tipo = tipo;
    } else {
        // A new record that is not a digital output gets only the sound value; its Tipo is not
        // written.
        change.valor = som;
    }

    TableCursor& t = bdValores;
    if (existing) {
        t.edit();
    } else {
        // A new record takes the row's serial and I/O as its key, which is what findPointRecord
        // matches on the next save.
        t.insert();
        t.setText(QStringLiteral("Ns"), ns);
        t.setText(QStringLiteral("NumeroIO"), io);
    }
    try {
        t.setText(QStringLiteral("Local"), form.nome);
        t.setText(QStringLiteral("Senha_conecta"), form.senha);
        t.setText(QStringLiteral("INIVAR"), form.params[0]);
        t.setText(QStringLiteral("FIMVAR"), form.params[1]);
        t.setText(QStringLiteral("INIESC"), form.params[2]);
        t.setText(QStringLiteral("FIMESC"), form.params[3]);
        t.setText(QStringLiteral("SPMIN"), form.alMin);
        t.setText(QStringLiteral("SPMAX"), form.alMax);
        t.setText(QStringLiteral("Unid"), form.unid);
        t.setBoolean(QStringLiteral("Exibir"), form.exibir);
        if (change.tipo)
            t.setText(QStringLiteral("Tipo"), *change.tipo);
        if (change.valor)
            t.setText(QStringLiteral("Valor"), *change.valor);
        t.post();
    } catch (...) {
        // cancel() drops the half-written record before the exception leaves, so a failed post
        // never reaches the row update below.
        t.cancel();
        throw;
    }

    auto lock = table.lock();
    table.setCell(col::Nome, linha, form.nome);
    table.setCell(col::Senha, linha, form.senha);
    const bool input = tipo == kEntradaDig;
    for (int i = 0; i < 4; ++i) {
        // The loop relies on Param1 to Param4 being consecutive column numbers; on a digital
        // input, i = 2 and 3 are skipped.
        const int column = col::Param1 + i;
        if (!(input && (column == col::Param3 || column == col::Param4)))
            table.setCell(column, linha, form.params[static_cast<std::size_t>(i)]);
    }
    table.setCell(col::ALMin, linha, form.alMin);
    table.setCell(col::ALMax, linha, form.alMax);
    table.setCell(col::Unid, linha, form.unid);
    table.setCell(col::EP, linha, form.exibir ? QStringLiteral("1") : QStringLiteral("0"));
    if (change.valor)
        table.setCell(col::Valor, linha, *change.valor);
    // The row's kind changes only for a digital output; the analog kind written back to the record
    // is not copied to the row.
    if (change.tipo && digitalOutput)
        table.setCell(col::Tipo, linha, *change.tipo);
    return {};
}

} // namespace telvara
