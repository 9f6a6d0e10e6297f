/*
 * Server callbacks for module connections. Connect and disconnect update the connection count and
 * the tally; the exception callback turns errors into Portuguese status text. Execute feeds each
 * arrival to the connection's collector and, once a frame is complete, decodes its sender. Under
 * the point-table lock it then records the serial, applies the status and reconciles. With a
 * tally, it also puts frames and refusals down to modules and tracks which module each connection
 * speaks for, closing and opening tally connections when that changes; a refused frame's LinkError
 * is thrown again so the connection ends.
 */
#include "link/LinkEngine.h"

#include "link/LinkSession.h"
#include "link/Reconciliation.h"
#include "link/RowScan.h"
#include "link/StatusDecoder.h"
#include "net/NetError.h"
#include "net/TcpServer.h"

namespace telvara {

namespace {

// The socket layer words its failures for developers; the operator reads Portuguese.
QString connectionError(const net::Connection& connection, const std::exception& error) {
    const QString peer = QString::fromStdString(connection.peerAddress());
    // LinkError texts are already worded for the operator and pass through as they are.
    if (dynamic_cast<const LinkError*>(&error))
        return QString::fromUtf8(error.what());
    const auto* net = dynamic_cast<const net::NetError*>(&error);
    if (!net) // nothing the operator could act on, and worded for developers
        return QStringLiteral("Erro na conexão com %1").arg(peer);
    switch (net->kind()) {
    case net::NetError::Kind::Closed:
        return QStringLiteral("Conexão encerrada pelo módulo %1").arg(peer);
    case net::NetError::Kind::SendTimeout:
        return QStringLiteral("Conexão com %1 encerrada: o módulo não recebe as respostas")
            .arg(peer);
    case net::NetError::Kind::SendQueueFull:
        return QStringLiteral("Conexão com %1 encerrada: respostas demais à espera do módulo")
            .arg(peer);
    case net::NetError::Kind::Idle: {
        // A limit of 0 or less falls back to the default idle timeout; a limit of 45000 ms reads
        // "45 s".
        const long long ms =
            net->limitMs() > 0 ? net->limitMs() : net::ServerLimits{}.idleTimeoutMs;
        return QStringLiteral("Conexão com %1 encerrada: nenhum quadro recebido em %2 s")
            .arg(peer)
            .arg(ms / 1000);
    }
    case net::NetError::Kind::Failed:
    case net::NetError::Kind::Timeout:
    case net::NetError::Kind::NotFound:
    case net::NetError::Kind::AddressInUse:
    case net::NetError::Kind::AccessDenied:
        // These kinds fall through to the generic network text below.
        break;
    }
    return QStringLiteral("Erro de rede na conexão com %1").arg(peer);
}

// Why a frame was refused, for the module's health: plain words with the refused part quoted as
// received (the status line keeps the error's own text).
QString refusalReason(const LinkError& error, const FrameSender& sender) {
    // A decode error from reading the serial comes before the LinkError's own kind.
    switch (sender.error.kind) {
    case DecodeError::Short:
        return QStringLiteral("Quadro curto: termina antes da posição %1 (número de série)")
            .arg(sender.error.position);
    case DecodeError::UnknownModel:
        return QStringLiteral("Modelo desconhecido: dígito de modelo \"%1\"")
            .arg(sender.error.text);
    case DecodeError::NotANumber:
        return QStringLiteral("Número de série com caracteres que não são dígitos: \"%1\"")
            .arg(sender.error.text);
    case DecodeError::None:
        break;
    }
    switch (error.kind()) {
    case Refusal::BadDigits:
        return QStringLiteral("Valor analógico que não é um número: \"%1\"").arg(error.offending());
    case Refusal::UnknownModel:
        // An UnknownModel refusal with no offending text falls back to the error's own text.
        if (!error.offending().isEmpty())
            return QStringLiteral("Código de modelo que não é um número: \"%1\"")
                .arg(error.offending());
        break;
    case Refusal::BadSerial:
    case Refusal::WrongLength:
    case Refusal::TableFull:
    case Refusal::Other:
        break;
    }
    return QString::fromUtf8(error.what());
}

} // namespace

void LinkEngine::markFirstContact(const net::Connection& connection) {
    PointTable& t = ctx_.table;
    t.assertHeld();
    // The flag is cleared first so that later arrivals skip taking the lock; the caption check
    // below keeps the address from being added twice.
    if (t.captionMayBeBare.load(std::memory_order_relaxed))
        t.captionMayBeBare.store(false, std::memory_order_relaxed);
    // The local address is appended only while the caption is still the bare one.
    if (t.caption != kBareCaption)
        return;
    t.caption += QStringLiteral(" - ") + QString::fromStdString(connection.localAddress());
    ctx_.ui.setCaption(t.caption);
    ctx_.ui.stopNoConnectionTimer();
}

void LinkEngine::IdTCPServer1Connect(net::Connection& connection) {
    ctx_.ui.setLabelTotalConec(QString::number(ctx_.connections.size()));
    // First contact since start or since a reset.
    if (ctx_.table.captionMayBeBare.load(std::memory_order_relaxed)) {
        auto lock = ctx_.table.lock();
        markFirstContact(connection);
    }
}

void LinkEngine::IdTCPServer1Disconnect(net::Connection& connection) {
    ctx_.ui.setLabelTotalConec(QString::number(ctx_.connections.size()));
    // linkSession is only asked for when the connection carries data.
    if (ctx_.tally && connection.data()) {
        if (const auto module = linkSession(connection).module) {
            auto lock = ctx_.table.lock();
            ctx_.tally->connectionClosed(*module);
        }
    }
}

void LinkEngine::IdTCPServer1Exception(net::Connection& connection, const std::exception& error) {
    ctx_.ui.setLabelStatus(connectionError(connection, error));
}

void LinkEngine::connectionRefused(const std::string& peer, std::size_t limit) {
    ctx_.ui.setLabelStatus(
        QStringLiteral("Limite de %1 conexões de módulos atingido: conexão de %2 recusada")
            .arg(limit)
            .arg(QString::fromStdString(peer)));
}

bool LinkEngine::IdTCPServer1Execute(net::Connection& connection,
                                     std::span<const std::uint8_t> arrival) {
    if (!connection.connected())
        return false;
    LinkSession& session = linkSession(connection);
    PointTable& t = ctx_.table;
    const auto frame = session.collector.feed(arrival);
    if (!frame) {
        // Even an arrival that completes no frame counts as first contact.
        if (t.captionMayBeBare.load(std::memory_order_relaxed)) {
            auto lock = t.lock();
            markFirstContact(connection);
        }
        return false;
    }
    const FrameSender sender = decodeSender(*frame);

    auto lock = t.lock();
    markFirstContact(connection);
    // Serials go into slots 1 to 40 in turn. Example: with cont_vetor at 40 the next frame makes
    // it 41, slots 1 to 41 are cleared, and the serial is stored at slot 1.
    if (++t.cont_vetor > 40) {
        for (int k = 1; k <= 41; ++k)
            t.Vetor_NSRec[static_cast<std::size_t>(k)].clear();
        t.cont_vetor = 1;
    }
    t.Vetor_NSRec[static_cast<std::size_t>(t.cont_vetor)] = sender.serial;
    t.TimerAtualizaGrid_Enabled = true;
    LinkTally* tally = ctx_.tally;
    // Without a tally, a LinkError from applyStatusFrame leaves this method directly, and
    // session.module is not updated.
    if (!tally) {
        applyStatusFrame(ctx_, *frame, sender, connection);
        session.module = sender.number;
        reconcile(ctx_, connection);
        return true;
    }
    // A frame whose serial cannot be read is put down to the module its connection spoke for.
    const std::optional<int> module = sender.error ? session.module : sender.number;
    // A frame is counted only when some module can be named for it.
    if (module)
        tally->frameReceived(*module);
    try {
        applyStatusFrame(ctx_, *frame, sender, connection);
    } catch (const LinkError& e) {
        const std::string address = connection.peerAddress();
        // Every refusal closes its connection, so an unreadable serial usually comes on a new
        // one: the module last known at the address is taken to be the sender.
        const auto who = tally->frameRefused(module, e.kind(), refusalReason(e, sender), address);
        // When the refusal is put down to a module other than the session's, the tally's open
        // connection moves to that module.
        if (who && session.module != who) {
            if (session.module)
                tally->connectionClosed(*session.module);
            tally->connectionOpened(*who, address);
            session.module = who;
        }
        // Throwing again lets the server end the connection that sent the refused frame.
        throw;
    }
    // A different serial on the same connection closes the tally connection of the old module and
    // opens one for the new module.
    if (session.module != sender.number) {
        if (session.module)
            tally->connectionClosed(*session.module);
        tally->connectionOpened(sender.number, connection.peerAddress());
    }
    session.module = sender.number;
    reconcile(ctx_, connection);
    return true;
}

} // namespace telvara
