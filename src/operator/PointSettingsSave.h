#pragma once

#include "core/LocaleFormats.h"
#include "core/TableCursor.h"

#include <QString>

#include <array>

namespace telvara {

class PointTable;

// What the point dialog's controls hold when "Gravar" is pressed.
struct PointForm {
    QString nome;
    QString senha;
    std::array<QString, 4> params; // Param1 to Param4
    QString alMin;
    QString alMax;
    QString unid;
    bool exibir = false;
    bool pulsoVisible = false; // the row was shown as a digital output
    bool pulso = false;
    bool som = false;
    QString tempo; // the time box, in the workstation's number format
};

inline const QString kNamePrompt = QStringLiteral("Insira um nome aqui...");

struct SaveOutcome {
    enum class Result {
        Saved,
        NameMissing, // the name box is to get kNamePrompt; nothing is stored
        Refused,     // `message` is to be shown; nothing is stored
        RowGone,     // the table was reset since the dialog opened; nothing is stored
    };
    Result result = Result::Saved;
    QString message;
};

// "Gravar": stores the settings of the point on row `linha` into its record of Bd_Valores (found by
// Ns and I/O after the configuration record, inserted when missing) and into the row. Everything
// that can refuse the save is checked before anything is written, so a refusal changes neither the
// table nor the database; a failed post cancels the record change and throws DatabaseError with
// the row untouched. On a digital input the switch-on time and date of its running total
// (Param3, Param4) stay in the row as they are.
SaveOutcome savePointSettings(PointTable& table, TableCursor& bdValores, int linha,
                              const PointForm& form, const LocaleFormats& formats);

} // namespace telvara
