#pragma once

#include "core/LocaleFormats.h"
#include "core/TableConnection.h"
#include "operator/CommandGate.h"
#include "operator/ControlArrangement.h"
#include "operator/PointSettingsSave.h"

#include <QString>

#include <array>
#include <optional>

namespace telvara {

class PointTable;

// What the point dialog shows for a row when it opens.
struct PointView {
    QString ip, modelo, ns, io, status; // the header lines as shown
    QString nome, senha;
    std::array<QString, 4> params;
    QString alMin, alMax, unid;
    bool exibir = false;
    bool som = false;
    std::optional<QString> tempo;                  // nullopt: the time box keeps its text
    std::optional<ControlArrangement> arrangement; // nullopt: the controls stay as they are
    // "Comando remoto permitido" of a digital output; nullopt: not shown.
    std::optional<bool> remoto;
};

// The point configuration dialog TFormControl without its widgets: every handler's rule, on the
// row whose number the opener put into the dialog. All calls come from the user-interface thread.
class PointDialog {
public:
    PointDialog(PointTable& table, CommandGate& commands, TableConnection& bdValores,
                const LocaleFormats& formats, const QString& softwarePassword);

    // The dialog opens on the row: its texts; the grid stops refreshing until the dialog is left.
    PointView open(int linha);

    struct Status {
        QString text;         // "Status: " and the read state, refreshed while open
        bool settled = false; // read and commanded state agree: "Aguarde..." goes
    };
    Status status(int linha) const;

    // "ON/OFF": Pending while the previous command is still pending ("Aguarde..." shows and
    // nothing changes); Refused with the reason to show (a pulse output without a pulse time);
    // otherwise switches the output and writes the command event.
    CommandOutcome switchOutput(int linha);

    // "Gravar"; a save that changed something leaves an audit row naming the fields (a password
    // only as changed).
    SaveOutcome save(int linha, const PointForm& form);

    // "Comando remoto permitido", behind the software password: stores the point's consent and
    // takes it into use at once. Returns an empty text, or what to tell the operator (nothing
    // changes then).
    QString setRemoteAllowed(int linha, bool allowed, const QString& typedPassword);

    // The dialog lost the focus or closed: the grid refreshes again.
    void leave();
    bool isOpen() const { return open_; }

private:
    PointTable& table_;
    CommandGate& commands_;
    TableConnection& bdValores_;
    const LocaleFormats& formats_;
    const QString& softwarePassword_;
    bool open_ = false;
};

} // namespace telvara
