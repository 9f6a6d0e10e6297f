#include "link/Reconciliation.h"

#include "core/IntText.h"
#include "link/CommandFrames.h"
#include "link/InputRule.h"
#include "link/LinkSession.h"
#include "link/ModuleModels.h"

#include <algorithm>

namespace telvara {

namespace {

const QString kOn = QStringLiteral("ON");
const QString kOff = QStringLiteral("OFF");
const QString kPul = QStringLiteral("PUL");

enum class Next { Connection, EndPass };

// Added to a pulse's length before the panel stops waiting for the module to end it: the frame
// interval and the way of the frames both ways fit well within it.
constexpr qint64 kPulseMarginMs = 2000;

// The Tove's pulse time counts steps of 1/40 s: its unit-L frame carries n x 40 for n seconds.
// A unit-C pulse goes out with the stored tenths as its count, so PC05 lasts 5 steps, 0.125 s.
constexpr qint64 kToveStepMs = 25;

RunningPulses::iterator runningAt(RunningPulses& pulses, int row) {
    return std::find_if(pulses.begin(), pulses.end(),
                        [row](const RunningPulse& p) { return p.row == row; });
}

// The module block being answered on one connection.
struct Block {
    LinkContext& ctx;
    net::Connection& conn;
    const ModuleModel& model;
    int module;
    int first;
    std::string numPuro;

    PointTable& t() { return ctx.table; }
    int outRow(int j) const { return first + model.firstOutput + j; }
    const QString& lido(int r) { return t().cell(col::StLido, r); }
    const QString& com(int r) { return t().cell(col::StCom, r); }
    bool running(int r) { return runningAt(ctx.pulses, r) != ctx.pulses.end(); }
    // A running pulse is no pending command, whatever the row's two states say meanwhile.
    bool pending(int r) { return !com(r).isEmpty() && com(r) != lido(r) && !running(r); }
    bool allAgree() {
        for (int j = 0; j < model.outputCount; ++j) {
            const int r = outRow(j);
            if (com(r) != lido(r) && !running(r))
                return false;
        }
        return true;
    }
    // Called once the pulse frame has gone out, with the row already changed as it must be;
    // lengthMs is how long the module will hold the output ON.
    void pulseSent(int r, qint64 lengthMs) {
        if (const auto old = runningAt(ctx.pulses, r); old != ctx.pulses.end())
            ctx.pulses.erase(old);
        const QDateTime now = ctx.clock.now();
        ctx.pulses.push_back(
            {r, module, now, now.addMSecs(lengthMs + kPulseMarginMs), com(r), false});
    }
    void send(const std::string& frame, bool lineEnd = true, bool command = true) {
        if (lineEnd)
            conn.writeLn(frame);
        else
            conn.write(frame);
        if (ctx.tally)
            ctx.tally->frameSent(module, command);
    }
    void idle(const std::string& frame) { send(frame, true, false); }
    std::string output(int j) const { return model.outputIds[j].toStdString(); }
};

Next set01(Block& b) {
    std::string states = "0000";
    for (int j = 0; j < b.model.outputCount; ++j) {
        const int r = b.outRow(j);
        // A pulsing output keeps the state the module reports, so that a frame for another output
        // does not cut or latch the pulse.
        const bool on = b.running(r) ? b.lido(r) == kOn
                                     : (b.lido(r) == kOn && b.com(r) != kOff) ||
                                           (b.lido(r) == kOff && b.com(r) == kOn);
        states[static_cast<std::size_t>(j)] = on ? '1' : '0';
    }
    for (int j = 0; j < b.model.outputCount; ++j) {
        const int r = b.outRow(j);
        if (!b.pending(r))
            continue;
        if (b.com(r) == kPul) {
            std::string mask = "0000";
            mask[static_cast<std::size_t>(j)] = '1';
            const auto spec = parsePulseSpec(b.t().cell(col::Valor, r));
            const bool sent = spec && (spec->tenths() || spec->seconds());
            if (sent)
                b.send(frames::pulse01(spec->seconds(), static_cast<std::uint8_t>(spec->length),
                                       mask, b.numPuro));
            b.t().setCell(col::StLido, r, kOn);
            b.t().setCell(col::StCom, r, QString());
            if (sent)
                b.pulseSent(r, spec->lengthMs());
            return Next::Connection;
        }
        if (b.com(r) == kOn || b.com(r) == kOff) {
            // The module takes this frame without a line end when it concerns its first output.
            const bool lineEnd = !(b.model.firstOutputWithoutCrLf && j == 0);
            b.send(frames::setOutputs01(states, b.numPuro), lineEnd);
            return Next::Connection;
        }
    }
    if (b.allAgree())
        b.idle(frames::idleShort(b.numPuro));
    return Next::Connection;
}

Next set02(Block& b) {
    for (int j = 0; j < b.model.outputCount; ++j) {
        const int r = b.outRow(j);
        if (!b.pending(r))
            continue;
        if (b.com(r) == kPul) {
            const auto spec = parsePulseSpec(b.t().cell(col::Valor, r));
            if (spec && spec->tenths()) {
                b.send(
                    frames::pulse02(b.output(j), frames::zeroPadded(spec->length, 3), b.numPuro));
                b.t().setCell(col::StLido, r, kPul);
                b.t().setCell(col::StCom, r, kOff);
                b.pulseSent(r, spec->length * kToveStepMs);
            } else if (spec && spec->seconds()) {
                // The full n x 40 (400 for the dialog's 10 s); a stored PL25 to PL99 would not
                // fit the three-digit field, so it is held at 999 and the frame keeps its length.
                const int steps = std::min(spec->length * 40, 999);
                b.t().setCell(col::StLido, r, kPul);
                b.t().setCell(col::StCom, r, kOff);
                b.send(frames::pulse02(b.output(j), frames::zeroPadded(steps, 3), b.numPuro));
                b.pulseSent(r, steps * kToveStepMs);
            }
            return Next::EndPass;
        }
        if (b.com(r) == kOn || b.com(r) == kOff) {
            b.send(frames::switch02(b.com(r) == kOn, b.output(j), b.numPuro));
            return Next::EndPass;
        }
    }
    if (b.allAgree())
        b.idle(frames::idleLong(b.numPuro));
    return Next::Connection;
}

Next set04(Block& b) {
    for (int j = 0; j < b.model.outputCount; ++j) {
        const int r = b.outRow(j);
        if (!b.pending(r))
            continue;
        if (b.com(r) == kPul) {
            const auto spec = parsePulseSpec(b.t().cell(col::Valor, r));
            b.t().setCell(col::StLido, r, kPul);
            b.t().setCell(col::StCom, r, kOff);
            if (spec && (spec->tenths() || spec->seconds())) {
                b.send(frames::pulse04(spec->seconds(), b.output(j), spec->digits.toStdString(),
                                       b.numPuro));
                b.pulseSent(r, spec->lengthMs());
            }
            return Next::EndPass;
        }
        if (b.com(r) == kOn || b.com(r) == kOff) {
            b.send(frames::switch04(b.com(r) == kOn, b.output(j), b.numPuro));
            return Next::EndPass;
        }
    }
    if (b.allAgree())
        b.idle(frames::idleShort(b.numPuro));
    return Next::Connection;
}

Next answer(Block& b) {
    for (int k = 0; k < b.model.inputCount; ++k)
        applyInputRule(b.ctx, b.first + b.model.firstInput + k, b.model.totalized);
    switch (b.model.commandSet) {
    case CommandSet::Set01:
        return set01(b);
    case CommandSet::Set02:
        return set02(b);
    case CommandSet::Set04:
        return set04(b);
    case CommandSet::None:
        b.idle(frames::idleShort(b.numPuro));
        return Next::Connection;
    }
    return Next::Connection;
}

// Once per status frame, before any connection is answered: ends the pulses of `module` that the
// module has ended or that have outlasted their time, and drops the marks of rows that no longer
// hold their module. An ended pulse leaves "OFF" commanded, so an output still ON gets the OFF
// command; an operator's new command in the row ends the mark and is carried out as usual.
void settlePulses(LinkContext& ctx, int module) {
    PointTable& t = ctx.table;
    RunningPulses& pulses = ctx.pulses;
    if (pulses.empty())
        return;
    const QDateTime now = ctx.clock.now();
    for (auto p = pulses.begin(); p != pulses.end();) {
        bool ended = t.number(col::Numero, p->row) != p->module;
        if (!ended && p->module == module) {
            const QString& lido = t.cell(col::StLido, p->row);
            const QString& com = t.cell(col::StCom, p->row);
            // The status update fills an empty commanded state with the read one: no operator.
            if (p->leftCom.isEmpty() && com == lido)
                p->leftCom = com;
            p->onSeen = p->onSeen || lido == kOn;
            if (com != p->leftCom) {
                ended = true;
            } else if (now >= p->end || now < p->sent || (p->onSeen && lido == kOff)) {
                // A clock set back leaves no way to tell the time left: the pulse counts as over.
                t.setCell(col::StCom, p->row, kOff);
                ended = true;
            }
        }
        p = ended ? pulses.erase(p) : p + 1;
    }
}

} // namespace

void reconcile(LinkContext& ctx, const net::Connection& served) {
    PointTable& t = ctx.table;
    t.assertHeld();
    std::lock_guard listLock(ctx.connections.mutex());
    const auto& list = ctx.connections.items();
    if (list.empty())
        return;

    // Serial numbers compare as numbers, as in the row scan.
    const auto module = toInt(t.Num_serie_agora);
    if (!module)
        return;
    settlePulses(ctx, *module);
    for (const auto& conn : list) {
        // Only a connection that has delivered this module's frames speaks for it.
        const LinkSession& session = linkSession(*conn);
        if (session.module != module)
            continue;
        int first = -1;
        for (int r = 0; r < t.Total_disp && first < 0; ++r)
            if (t.number(col::Numero, r) == module && t.cell(col::IP, r) == session.peer)
                first = r;
        if (first < 0)
            continue;
        const ModuleModel* model = modelByName(t.cell(col::Modelo, first));
        if (!model)
            continue;
        std::string numPuro = t.cell(col::Numero, first).left(5).toStdString();
        Block block{ctx, *conn, *model, *module, first, std::move(numPuro)};
        try {
            if (answer(block) == Next::EndPass)
                return;
        } catch (const net::NetError&) {
            if (conn.get() == &served)
                throw;
            // The server ends that connection once this frame is done.
        }
    }
}

} // namespace telvara
