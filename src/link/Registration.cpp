#include "link/Registration.h"

#include "link/ModuleModels.h"
#include "link/TableFull.h"

namespace telvara {

namespace {

const QString kOn = QStringLiteral("ON");
const QString kOff = QStringLiteral("OFF");

QString notAnInteger(const QString& text) {
    return QStringLiteral("'%1' não é um número inteiro válido").arg(text);
}

QString bitState(std::uint8_t byte, int bit) {
    return (byte >> bit) & 1 ? kOn : kOff;
}
QString charState(std::uint8_t c) {
    return c == '1' ? kOn : kOff;
}

void registerModule(LinkContext& ctx, const StatusFrame& frame, const QString& serial,
                    const net::Connection& connection, int row) {
    PointTable& t = ctx.table;
    QString code;
    for (int p = 8; p <= 10; ++p)
        code += QChar(frame.at(p));
    const auto codeValue = toInt(code);
    if (!codeValue)
        throw LinkError(notAnInteger(code).toStdString());
    const ModuleModel* model = modelByCode(*codeValue);
    if (model) {
        const QString peer = QString::fromStdString(connection.peerAddress());
        const QString port = QString::number(connection.localPort());
        for (int n = 1; n <= model->rows(); ++n) {
            const int r = row + n - 1;
            t.setCell(col::Numero, r, serial);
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
    t.caption = kBareCaption + QStringLiteral(" - ") +
                QString::fromStdString(connection.localAddress()) + QStringLiteral(" - ") +
                QString::number(t.Total_disp);
    ctx.ui.setCaption(t.caption);
    t.Timer_Carrega_Banco_Enabled = true;
    t.TimerOut_Enabled = true;
    t.TimerSuperv_Enabled = true;
    ctx.ui.moduleRegistered();
    if (!model)
        throw LinkError(
            QStringLiteral("Código de modelo desconhecido: '%1'").arg(code).toStdString());
}

// Channel k (from 1) of the analog inputs, in row r.
void analogChannel(LinkContext& ctx, int r, int k, int raw) {
    PointTable& t = ctx.table;
    std::array<int, 6> v{};
    for (int c = col::Param1; c <= col::ALMax; ++c) {
        // An empty or mistyped parameter leaves the channel as it is: an operator typo must not
        // end the module's connection at every frame.
        const auto value = toInt(t.cell(c, r));
        if (!value)
            return;
        v[static_cast<std::size_t>(c - col::Param1)] = *value;
    }
    const auto [iniVar, fimVar, iniEsc, fimEsc, alMin, alMax] = v;
    if (iniVar == fimVar)
        return; // no scale can be drawn through a single raw value
    const double nPtos = static_cast<double>(static_cast<qint64>(fimEsc) - iniEsc) /
                         static_cast<double>(static_cast<qint64>(fimVar) - iniVar);
    const double nVals = static_cast<double>(static_cast<qint64>(raw) - iniVar) * nPtos + iniEsc;
    t.setCell(col::ValorExibido, r, ctx.formats.fixed(nVals, 2));

    const bool low = alMin != 0 && alMin > nVals;
    const bool high = alMax != 0 && nVals > alMax;
    if (!low && !high) {
        if (k == 1)
            t.setCell(col::Evento, r, QStringLiteral("Conectado"));
        return;
    }
    const QString& nome = t.cell(col::Nome, r);
    QString label;
    if (alMin > nVals)
        label = QStringLiteral("Alarme baixo em ") + nome + QStringLiteral(" ! ");
    if (high)
        label = QStringLiteral("Alarme alto em ") + nome + QStringLiteral(" ! ");
    if (t.cell(col::Evento, r) != QStringLiteral("ALARME")) {
        t.setCell(col::Evento, r, QStringLiteral("ALARME"));
        t.pushEvent(PendingEvent{QStringLiteral("Alarme"), QStringLiteral("ALARM"),
                                 t.cell(col::IP, r), t.cell(col::Numero, r),
                                 QStringLiteral("Acionado"), nome, t.cell(col::IO, r)});
    }
    ctx.ui.showAlarm(label);
}

void updateStatus(LinkContext& ctx, const StatusFrame& frame, int first) {
    PointTable& t = ctx.table;
    const auto rx = t.number(col::Rx1, first);
    if (!rx)
        throw LinkError(notAnInteger(t.cell(col::Rx1, first)).toStdString());
    t.setCell(col::Rx1, first, QString::number(*rx + 1));

    const ModuleModel* model = modelByName(t.cell(col::Modelo, first));
    if (!model)
        return;
    auto st = [&](int row, const QString& s) {
        t.setCell(col::StLido, first + row, s);
    };
    auto states = [&](const PointField& field, int firstRow, int count) {
        for (int k = 0; k < count; ++k)
            st(firstRow + k, field.encoding == PointField::Bits
                                 ? bitState(frame.at(field.position), k)
                                 : charState(frame.at(field.position + k)));
    };
    states(model->inputs, model->firstInput, model->inputCount);
    states(model->outputs, model->firstOutput, model->outputCount);
    if (model->analogCount > 0) {
        std::array<QString, 4> raw;
        for (int k = 0; k < model->analogCount; ++k) {
            auto& text = raw[static_cast<std::size_t>(k)];
            for (int p = 0; p < 4; ++p)
                text += QChar(frame.at(model->analogPosition + 4 * k + p));
            st(model->firstAnalog + k, text);
        }
        // All are converted before any channel raises an alarm for a frame that then fails.
        std::array<int, 4> aux{};
        for (int k = 0; k < model->analogCount; ++k) {
            const auto& text = raw[static_cast<std::size_t>(k)];
            const auto value = toInt(text);
            if (!value)
                throw LinkError(notAnInteger(text).toStdString());
            aux[static_cast<std::size_t>(k)] = *value;
        }
        for (int k = 0; k < model->analogCount; ++k)
            analogChannel(ctx, first + model->firstAnalog + k, k + 1,
                          aux[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < model->fixedStates.size(); ++k)
        st(model->firstAnalog + model->analogCount + k, model->fixedStates[k]);
    const int stComFrom = model->stComFirst, stComTo = model->stComLast, rxTo = model->rows() - 1;
    for (int r = first + stComFrom; r <= first + stComTo; ++r)
        if (t.cell(col::StCom, r).isEmpty())
            t.setCell(col::StCom, r, t.cell(col::StLido, r));
    for (int r = first + 1; r <= first + rxTo; ++r)
        t.setCell(col::Rx1, r, t.cell(col::Rx1, first));
    t.Num_serie_agora = t.cell(col::Numero, first);
}

} // namespace

void applyStatusFrame(LinkContext& ctx, const StatusFrame& frame, const QString& serial,
                      const net::Connection& connection) {
    PointTable& t = ctx.table;
    t.assertHeld();
    // Refused before the scan: a stored non-number would break every later scan for all modules.
    if (!isDecimalSerial(serial))
        throw LinkError(notAnInteger(serial).toStdString());
    const int serialValue = *toInt(serial);

    for (int i = 0; i < kScanRows; ++i) {
        const QString& number = t.cell(col::Numero, i);
        if (number.isEmpty()) {
            registerModule(ctx, frame, serial, connection, i);
            return;
        }
        const auto stored = t.number(col::Numero, i);
        const bool equal = stored && *stored == serialValue;
        if (equal)
            updateStatus(ctx, frame, i);
        // Keeps copied counters of earlier blocks within range as later scans pass them.
        if (const auto rx = t.number(col::Rx1, i); rx && *rx > 99)
            t.setCell(col::Rx1, i, QStringLiteral("0"));
        if (equal)
            return;
    }
    tellTableFull(ctx, serial, connection);
}

} // namespace telvara
