#pragma once

#include "app/PanelUi.h"
#include "core/Clock.h"
#include "health/ModuleHealth.h"
#include "link/ModuleServer.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace telvara {

// A row whose frame counter has not moved for this long is silent. Passes come every 5.5 to 8.5 s;
// one that comes early or late, behind a busy window, measures the silence it really saw.
inline constexpr qint64 kSilenceMs = 5000;

// When the passes last saw each row's frame counter move, and for which module.
class HeardRows {
public:
    // Notes what this pass sees of a row; true when the row counts as silent: its counter did not
    // move and the last pass that saw it move, for the same module, is kSilenceMs ago or more
    // (or there was none).
    bool silent(int row, const QString& serial, bool moved, const QDateTime& now);

private:
    struct Heard {
        QString serial;
        QDateTime at;
    };
    std::vector<Heard> rows_;
};

// TimerOutTimer: one supervision pass. Marks rows whose frame counter did not move for
// kSilenceMs as "Desconectado", raises a connection event for the first row of each module whose
// state changed, and after five passes in a row with a silent row stops the server and resets the
// table (the next grid tick starts the server again). Returns true when it reset. A silent
// module is told to `health`, when given.
bool superviseConnections(PointTable& table, ModuleServer& server, PanelUi& ui,
                          int& Contador_refresh, HeardRows& heard, const Clock& clock,
                          ModuleHealth* health = nullptr);

// TimerNinguemConectouTimer: the one-time warning that no module has made contact.
void warnNoConnection(PointTable& table, PanelUi& ui);

inline const QString kNoConnectionWarning = QStringLiteral(
    "Ceritfique-se que os módulos instalados na rede estejam configurados como Cliente, em modo "
    "DHCP e com o parâmetro Ip/Domínio do servidor igual ao Ip ou domínio deste computador. ");

} // namespace telvara
