/*
 * Tells the operator only once per serial: the serial's first insertion into tableFullTold lets
 * the message through, and every later call returns at once.
 */
#include "link/TableFull.h"

namespace telvara {

void tellTableFull(LinkContext& ctx, const QString& serial, const net::Connection& connection) {
    PointTable& t = ctx.table;
    t.assertHeld();
    if (!t.tableFullTold.insert(serial).second)
        return;
    const QString text = QStringLiteral("Tabela cheia: módulo %1 (%2) não cabe na grade")
                             .arg(serial, QString::fromStdString(connection.peerAddress()));
    ctx.ui.setLabelStatus(QStringLiteral("Status: ") + text);
    ctx.ui.showModuleNotice(text);
}

} // namespace telvara
