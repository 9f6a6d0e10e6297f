/*
 * Checks the command password typed for the output the panel clicked last. FormShow copies the
 * panel's row and key, and each attempt re-reads that row under the point-table lock before
 * comparing the text with the row's password. A match hands the command to the panel along with
 * the typed text. A mismatch on "Ok" goes to the panel's refusal.
 */
#include "operator/CommandPassword.h"

#include "operator/CustomPanel.h"
#include "points/PointTable.h"

namespace telvara {

CommandPassword::CommandPassword(CustomPanel& panel)
    : panel_(panel) {}

void CommandPassword::FormShow() {
    row_ = panel_.Linha_comandada;
    key_ = panel_.chaveComandada;
}

CommandPassword::Result CommandPassword::Edit1KeyUp(const QString& typed) {
    return attempt(typed, false);
}

CommandPassword::Result CommandPassword::Button1Click(const QString& typed) {
    return attempt(typed, true);
}

CommandPassword::Result CommandPassword::attempt(const QString& typed, bool final) {
    bool right = false;
    {
        PointTable& table = panel_.table();
        auto lock = table.lock();
        const bool sameRow = row_ >= 0 && row_ < table.Total_disp && rowKey(table, row_) == key_;
        if (sameRow)
            right = typed == table.cell(col::Senha, row_);
        if (!sameRow || (right && table.cell(col::Evento, row_) == QLatin1String("Desconectado"))) {
            // The lock is dropped before the window is touched.
            lock.unlock();
            panel_.ui().setStatusLine(kModuloNaoConectado);
            panel_.ui().beep();
            return Result::NotConnected;
        }
    }
    if (right) {
        // Still the clicked point: resets run on this thread only, so none came in between.
        panel_.carryOutCommand(row_, typed);
        return Result::Commanded;
    }
    // Keystrokes alone never count as a wrong password.
    if (!final)
        return Result::Typing;
    panel_.refuseCommand(row_, typed);
    return Result::Wrong;
}

} // namespace telvara
