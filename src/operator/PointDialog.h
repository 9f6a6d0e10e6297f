#pragma once

#include "core/LocaleFormats.h"
#include "core/TableConnection.h"
#include "operator/ControlArrangement.h"
#include "operator/PointSettingsSave.h"

#include <QString>

#include <array>
#include <optional>

namespace telvara {

class EventLog;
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
};

// The point configuration dialog TFormControl without its widgets: every handler's rule, on the
// row whose number the opener put into the dialog. All calls come from the user-interface thread.
class PointDialog {
public:
    PointDialog(PointTable& table, EventLog& log, TableConnection& bdValores,
                const LocaleFormats& formats);

    // The dialog opens on the row: its texts; the grid stops refreshing until the dialog is left.
    PointView open(int linha);

    struct Status {
        QString text;         // "Status: " and the read state, refreshed while open
        bool settled = false; // read and commanded state agree: "Aguarde..." goes
    };
    Status status(int linha) const;

    // "ON/OFF": false while the previous command is still pending ("Aguarde..." shows and nothing
    // changes); otherwise switches the output and writes the command event.
    bool switchOutput(int linha);

    SaveOutcome save(int linha, const PointForm& form);

    // The dialog lost the focus or closed: the grid refreshes again.
    void leave();
    bool isOpen() const { return open_; }

private:
    PointTable& table_;
    EventLog& log_;
    TableConnection& bdValores_;
    const LocaleFormats& formats_;
    bool open_ = false;
};

} // namespace telvara
