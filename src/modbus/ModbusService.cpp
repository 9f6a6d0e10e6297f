/*
 * Keeps the Modbus server in step with the stored settings and feeds it from the window's thread.
 * apply starts, moves or stops it. step sends a new image when the point table's change counter
 * moved or a second passed, then carries out the queued coil writes. Each write goes through the
 * command gate under the table's lock, and the result becomes the code that finishWrite returns to
 * the client. Writes the server already refused are only logged through refuseUnread. After any
 * writes, their events are written out and a new image is sent, so the client's next read shows
 * the switch.
 */
#include "modbus/ModbusService.h"

#include "core/Database.h"
#include "modbus/ModbusImage.h"
#include "modbus/ModbusProtocol.h"
#include "operator/CommandGate.h"
#include "points/PointTable.h"

namespace telvara {

namespace {
// The ages in the status block are whole seconds: a second-old image is fresh enough.
constexpr std::int64_t kImageMaxAgeMs = 1000;
} // namespace

ModbusService::ModbusService(PointTable& table, CommandGate& gate, const ModuleHealth* health,
                             ModbusServer::Limits limits)
    : table_(table)
    , gate_(gate)
    , health_(health)
    , server_(limits) {}

ModbusService::~ModbusService() {
    server_.stop();
}

void ModbusService::stop() {
    server_.stop();
}

// Both loads run before anything changes, so a throw from either leaves the settings and units in
// use.
void ModbusService::reload(Database& db) {
    ModbusSettings s = ModbusSettingsStore::load(db);
    units_ = ModbusUnitsStore::load(db);
    apply(s);
}

void ModbusService::apply(const ModbusSettings& s) {
    // moved means a change that needs a new listening socket. retry means on but not running, such
    // as a port that failed last time, which is tried again even with equal settings.
    const bool moved = s.enabled != settings_.enabled || s.port != settings_.port ||
                       s.address != settings_.address;
    const bool retry = s.enabled && !server_.running();
    settings_ = s;
    if (s.enabled && !s.problem().isEmpty()) {
        server_.stop();
        problem_ = QStringLiteral("Servidor Modbus parado: %1.").arg(s.problem());
        return;
    }
    if (!s.enabled) {
        server_.stop();
        problem_.clear();
        return;
    }
    // On a running server with the same address, port and state, only the policy changes and no
    // connection is dropped.
    if (!moved && !retry) {
        server_.setPolicy(s);
        return;
    }
    try {
        server_.start(s);
        problem_.clear();
        // A counter value the table cannot match, so the next step sends an image at once.
        seenChanges_ = ~std::uint64_t{0}; // an image at the next step
    } catch (const std::exception& e) {
        problem_ = QString::fromUtf8(e.what());
    }
}

int ModbusService::step(Database* db, std::int64_t nowMs) {
    if (!server_.running())
        return 0;
    bool changed = false;
    {
        auto lock = table_.lock();
        changed = table_.changes() != seenChanges_;
    }
    if (changed || nowMs - lastImageMs_ >= kImageMaxAgeMs) {
        lastImageMs_ = nowMs;
        refreshImage(db);
    }
    return carryOutWrites();
}

void ModbusService::refreshImage(Database* db) {
    std::vector<ModuleImage> modules;
    {
        auto lock = table_.lock();
        // Taken under the same lock as the copy, so any change made after the copy shows up as a
        // difference at the next step.
        seenChanges_ = table_.changes();
        modules = copyModules(table_, health_);
    }
    if (db)
        for (const ModuleImage& m : modules)
            if (!units_.unitOf(m.serial)) {
                try {
                    ModbusUnitsStore::assign(*db, units_, m.serial);
                } catch (const std::exception&) {
                    // A busy file: the module gets its unit at a later step.
                }
            }
    server_.setImage(makeImage(std::move(modules), units_));
}

// Returns 0 when the gate accepts, GatewayTarget when the module is not connected, Busy when the
// outcome is still pending, and DeviceFailure for any other refusal. The table lock is held
// through executeLocked.
std::uint8_t ModbusService::command(const ModbusWrite& w, int io, bool on) {
    CommandRequest r;
    r.source = CommandSource::Modbus;
    r.who = w.peer;
    r.point = std::pair{w.serial, QString::number(io)};
    auto lock = table_.lock();
    const int row = CommandGate::rowOf(table_, w.serial, QString::number(io));
    // A pulsed output goes ON as the pulse the operator's button gives it.
    const bool pulsed = row >= 0 && table_.cell(col::Tipo, row) == QLatin1String("SAIDA DIGP");
    r.wanted = on ? (pulsed ? QStringLiteral("PUL") : QStringLiteral("ON")) : QStringLiteral("OFF");
    const CommandOutcome outcome = gate_.executeLocked(r);
    if (outcome.accepted())
        return 0;
    if (outcome.reason == kModuloNaoConectadoMotivo)
        return mbex::GatewayTarget;
    if (outcome.result == CommandOutcome::Result::Pending)
        return mbex::Busy;
    return mbex::DeviceFailure;
}

void ModbusService::auditRefusal(const ModbusWrite& w) {
    CommandRequest r;
    r.source = CommandSource::Modbus;
    r.who = w.peer;
    // A refused write's row carries a single coil.
    const auto [io, on] = w.coils.front();
    r.point = std::pair{w.serial, QString::number(io)};
    r.wanted = on ? QStringLiteral("ON") : QStringLiteral("OFF");
    QString reason;
    switch (w.refused) {
    case mbex::IllegalFunction:
        reason = QStringLiteral("escrita Modbus desligada");
        break;
    case mbex::IllegalAddress:
        reason = QStringLiteral("endereço Modbus fora do mapa ou que não é uma saída");
        break;
    case mbex::GatewayTarget:
        reason = kModuloNaoConectadoMotivo;
        break;
    case mbex::GatewayPath:
        reason = QStringLiteral("unidade Modbus %1 sem módulo").arg(w.unit);
        break;
    default:
        reason = QStringLiteral("recusado pelo servidor Modbus (exceção %1)").arg(w.refused);
    }
    gate_.refuseUnread(r, reason);
}

int ModbusService::carryOutWrites() {
    const std::vector<ModbusWrite> writes = server_.takeWrites();
    for (const ModbusWrite& w : writes) {
        if (w.refused != 0) {
            auditRefusal(w);
            continue;
        }
        std::uint8_t exception = 0;
        // Settings changed since the request was read: it is refused as it would be now.
        if (!settings_.writes)
            exception = mbex::IllegalFunction;
        // Stops at the first coil that fails; the coils before it stay commanded, and the client
        // gets the failing coil's code.
        for (const auto& [io, on] : w.coils) {
            if (exception != 0)
                break;
            try {
                exception = command(w, io, on);
            } catch (const std::exception&) {
                exception = mbex::DeviceFailure;
            }
        }
        // Every write taken gets an answer, so no client is left waiting.
        server_.finishWrite(w.connection, exception);
    }
    // After the writes, so that a client's next read sees what it switched.
    if (!writes.empty()) {
        // The commands' events, queued under the lock, reach the disk now; a failure leaves them
        // queued for the event timer, which says it.
        gate_.writeEvents();
        refreshImage(nullptr);
    }
    return static_cast<int>(writes.size());
}

} // namespace telvara
