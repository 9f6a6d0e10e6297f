/*
 * Writes a new module's block into the point table and refreshes the caption and the timer flags.
 */
#include "link/Registration.h"

namespace telvara {

void registerModule(LinkContext& ctx, const StatusFrame& frame, const FrameSender& sender,
                    const net::Connection& connection, int row) {
    PointTable& t = ctx.table;
    t.assertHeld();
    const FrameModel code = decodeModel(frame);
    // Any decode failure other than an unknown model throws here, before a single cell is written.
    if (code.error.kind != DecodeError::None && code.error.kind != DecodeError::UnknownModel)
        throw notAnInteger(code.text, Refusal::UnknownModel);
    const ModuleModel* model = code.model;
    if (model) {
        const QString peer = QString::fromStdString(connection.peerAddress());
        const QString port = QString::number(connection.localPort());
        // Row n of the model goes to table row row + n - 1. For example, a Tove (11 rows) at row
        // 20 fills rows 20 to 30 and raises Total_disp by 11.
        for (int n = 1; n <= model->rows(); ++n) {
            const int r = row + n - 1;
            t.setCell(col::Numero, r, sender.serial);
            t.setCell(col::IP, r, peer);
            t.setCell(col::Porta, r, port);
            t.setCell(col::Modelo, r, model->name);
            t.setCell(col::IO, r, QString::number(n));
            t.setCell(col::StLido, r, model->initialState);
            t.setCell(col::Tipo, r, model->tipos[n - 1]);
            t.setCell(col::Evento, r, QStringLiteral("Conectado"));
            t.setCell(col::Rx1, r, QStringLiteral("0"));
            t.setCell(col::Rx2, r, QStringLiteral("0"));
            ++t.Total_disp;
        }
    } else {
        // Outside the rows in use; the next registration overwrites it.
        t.setCell(col::Modelo, row, QStringLiteral("ERRO_MOD"));
    }
    // The caption reads the bare caption, " - ", the local address the module reached, " - ", and
    // the row count.
    t.caption = kBareCaption + QStringLiteral(" - ") +
                QString::fromStdString(connection.localAddress()) + QStringLiteral(" - ") +
                QString::number(t.Total_disp);
    ctx.ui.setCaption(t.caption);
    t.Timer_Carrega_Banco_Enabled = true;
    t.TimerOut_Enabled = true;
    t.TimerSuperv_Enabled = true;
    ctx.ui.moduleRegistered();
    // The error is thrown only after the caption and timer flags are set, so the UI is updated
    // even for an unknown model.
    if (!model)
        throw LinkError(
            QStringLiteral("Código de modelo desconhecido: '%1'").arg(code.text).toStdString(),
            Refusal::UnknownModel);
}

} // namespace telvara
