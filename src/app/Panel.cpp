#include "app/Panel.h"

#include "app/ConnectionSupervision.h"
#include "app/StoredSettings.h"
#include "app/TableReset.h"
#include "core/DataFolderLock.h"
#include "core/DataRoot.h"
#include "core/Login.h"
#include "operator/RemoteConsent.h"
#include "records/EventReport.h"
#include "records/RecoveryFile.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace telvara {

namespace {

// The socket layer words its failures for developers; the operator is told in Portuguese.
QString listenError(std::uint16_t port, const net::NetError& e) {
    QString why = QStringLiteral("erro de rede");
    if (e.kind() == net::NetError::Kind::AddressInUse)
        why = QStringLiteral("a porta já está em uso por outro programa");
    else if (e.kind() == net::NetError::Kind::AccessDenied)
        why = QStringLiteral("não há permissão para usar a porta");
    return QStringLiteral("Não foi possível abrir a porta %1 para os módulos: %2.")
        .arg(port)
        .arg(why);
}

} // namespace

Panel::Panel(PanelUi& ui, const Clock& clock, LocaleFormats formats, int sendTimeoutMs)
    : ui_(ui)
    , clock_(clock)
    , formats_(std::move(formats))
    , server_(table_, ui, clock, formats_, net::ServerLimits{.sendTimeoutMs = sendTimeoutMs})
    , eventLog_(clock, formats_)
    , commands_(table_, eventLog_, &audit_)
    , alarms_(clock)
    , mqtt_(table_, eventLog_, totalizerLog_, clock)
    , pointDialog_(table_, commands_, bdValores_, formats_, SenhaSoftware)
    , health_(clock)
    , healthStep_(table_, health_, healthStore_, clock, &mqtt_)
    , modbus_(table_, commands_, &health_) {
    table_.setClock(clock);
    server_.engine().context().tally = &health_;
    mqtt_.setCommandGate(commands_);
    eventLog_.setErasedHook(
        [this] { auditSetting(origem::Tela, QStringLiteral("registro de eventos apagado"), {}); });
    alarms_.setAudit(&audit_);
}

Panel::~Panel() {
    modbus_.stop();
    server_.stop();
    mqtt_.stop();
    if (historyWriter_)
        historyWriter_->stop();
    auto lock = table_.lock();
    table_.historyTap = nullptr;
}

CustomPanelParts Panel::customPanelParts() {
    return {table_, commands_, eventLog_, bdValores_, SenhaSoftware};
}

ConfigRecord& Panel::config() {
    if (!config_)
        throw DatabaseError(QStringLiteral("O banco de dados não está aberto."));
    return *config_;
}

void Panel::startServer() {
    try {
        server_.start();
    } catch (const net::NetError& e) {
        throw std::runtime_error(listenError(server_.defaultPort(), e).toStdString());
    }
}

void Panel::FormShow() {
    try {
        startUp();
    } catch (const std::exception& e) {
        startupFailed_ = true;
        ui_.setLabelStatus(QStringLiteral("Status: Servidor parado: ") +
                           QString::fromUtf8(e.what()));
        throw;
    }
}

void Panel::startUp() {
    const QString file = DataRoot::databaseFile();
    healthStep_.setDatabase(file);
    DataRoot::createReportFolders();
    {
        auto lock = table_.lock();
        table_.TimerOut_Enabled = false;
        table_.TimerSuperv_Enabled = false;
        table_.Timer_Carrega_Banco_Enabled = false;
        table_.TimerAtualizaGrid_Enabled = false;
        table_.TimerNinguemConectou_Enabled = true;
    }
    try {
        openDatabase(file, kOpenBusyTimeoutMs);
    } catch (const DatabaseError& e) {
        if (!e.busy())
            throw;
        databaseWaiting_ = true;
        // The link needs no database: the modules are heard, and what they raise waits in the
        // queues until the file can be opened.
        if (auto* folderLock = DataFolderLock::current(); folderLock && folderLock->notedPort())
            server_.setDefaultPort(folderLock->notedPort());
        ui_.showModuleNotice(
            QStringLiteral("O banco de dados \"%1\" está em uso por outro programa: o painel "
                           "atende os módulos na porta %2 e guarda os registros em memória até "
                           "poder abri-lo, o que tenta a cada meio segundo.")
                .arg(QDir::toNativeSeparators(file))
                .arg(server_.defaultPort()));
    }
    // After the opening: its first writes would make the opening's short waits fail.
    if (!historyWriter_) {
        historyFile_ = file;
        historyWriter_ = std::make_unique<HistoryWriter>(table_, historyRecorder_, file, clock_);
        historyWriter_->start();
        auto lock = table_.lock();
        table_.historyTap = &historyRecorder_;
    }

    if (server_.running())
        return;
    startServer();
    Contador_refresh = 0;
    auto lock = table_.lock();
    table_.cont_vetor = 0;
    table_.pushEvent(PendingEvent{
        QStringLiteral("Software"), QStringLiteral("ON"), QStringLiteral("-"), QStringLiteral("-"),
        QStringLiteral("Pronto..."), QStringLiteral("Iniciado"), QString()});
}

void Panel::openDatabase(const QString& file, int busyMs) {
    if (const QString aside = Database::setAsideIfForeign(file, clock_.now()); !aside.isEmpty())
        ui_.showModuleNotice(
            QStringLiteral("O arquivo \"%1\" é um banco de dados de outro programa: foi deixado "
                           "como está, com o nome \"%2\", e um novo banco de dados do painel "
                           "foi criado em \"%1\".")
                .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(aside)));
    bdValores_.open(file, QStringLiteral("Bd_Valores"), busyMs);
    // Set last: until every step has succeeded the file counts as not open.
    auto config = std::make_unique<ConfigRecord>(bdValores_.table());
    eventLog_.open(file, busyMs);
    totalizerLog_.open(file, busyMs);
    openAlarms(file);
    openAudit(file);
    loadRemoteConsent();
    try {
        healthStore_.open(file, busyMs);
    } catch (const std::exception&) {
        // The daily summary waits in memory; its step opens the file again when it writes.
    }
    try {
        MqttSettingsStore::createTable(bdValores_.database());
        mqtt_.reload(bdValores_.database());
    } catch (const std::exception& e) {
        // The panel works without the broker; the link's state says why.
        ui_.showNotice(QStringLiteral("Configuração MQTT não lida: ") +
                       QString::fromUtf8(e.what()));
    }
    try {
        ModbusSettingsStore::createTable(bdValores_.database());
        ModbusUnitsStore::createTable(bdValores_.database());
        modbus_.reload(bdValores_.database());
    } catch (const std::exception& e) {
        ui_.showNotice(QStringLiteral("Configuração Modbus não lida: ") +
                       QString::fromUtf8(e.what()));
    }
    const StartupLoad loaded = LogLifecycle::loadAtStart(eventLog_, totalizerLog_, *config);
    config_ = std::move(config);
    recovery_.load(RecoveryFile::pathFor(file), clock_.now());
    try {
        writeRecovered();
    } catch (const std::exception&) {
        // The log timers try again, and say why while they cannot.
    }
    const ConfigValues& cfg = loaded.config;
    SenhaSoftware = cfg.Senha_software;
    const quint16 port = cfg.portNumber();
    if (server_.running() && port != server_.defaultPort()) {
        server_.stop(); // the modules come back on the port the file names
        server_.setDefaultPort(port);
        startServer();
    }
    server_.setDefaultPort(port);
    if (auto* folderLock = DataFolderLock::current())
        folderLock->notePort(port);
    superv_.IdTCPClientSupervRem.setHost(cfg.IPSuperv.toStdString());
    Abrir_painel = cfg.Abrir_painel;
}

// Until the file opens, the logs' timers try it every tick without waiting on it.
bool Panel::openWaitingDatabase() {
    if (config_)
        return true;
    if (!databaseWaiting_)
        return false; // not started yet, or a start that failed for another reason
    const QString file = DataRoot::databaseFile();
    try {
        openDatabase(file, kBusyTimeoutMs);
    } catch (const DatabaseError& e) {
        if (e.busy())
            return false; // said at start; said again once it opens
        throw;
    }
    databaseWaiting_ = false;
    ui_.showModuleNotice(QStringLiteral("O banco de dados \"%1\" foi aberto: os registros "
                                        "guardados em memória serão gravados nele.")
                             .arg(QDir::toNativeSeparators(file)));
    return true;
}

ShutDownResult Panel::FormClose() {
    // Nothing may join the queues once they are written.
    modbus_.stop();
    server_.stop();
    if (historyWriter_)
        historyWriter_->stop(); // writes what the last frames brought
    if (!config_) {
        try {
            openWaitingDatabase();
        } catch (const std::exception&) {
        }
    }
    if (!config_) {
        mqtt_.stop();
        return keepQueuesForNextStart();
    }
    healthStep_.flush();
    try {
        // Its acknowledgement events go into the log with the rest.
        alarms_.flush(table_);
    } catch (const std::exception&) {
        // What the file did not take is shown again, unacknowledged, at the next start.
    }
    try {
        audit_.flush(std::chrono::seconds(1));
    } catch (const std::exception& e) {
        ui_.showNotice(QStringLiteral("Auditoria: %1 registros não gravados: %2")
                           .arg(audit_.queued())
                           .arg(QString::fromUtf8(e.what())));
    }
    try {
        followDatabaseFile(); // what is left must not go into a file nobody can open any more
    } catch (const std::exception&) {
        // The writes below fail alike, and their failure is what is said.
    }
    ShutDownResult result = LogLifecycle::saveAtClose(
        eventLog_, totalizerLog_, *config_, table_, DataRoot::shutdownReportFolder(), clock_,
        RecoveryFile::pathFor(DataRoot::databaseFile()), kShutDownWrites,
        [this] { return writeRecovered(); });
    mqtt_.stop();
    return result;
}

// A file never opened in this run: what the modules raised goes to the recovery file, behind
// whatever an earlier shut-down left there.
ShutDownResult Panel::keepQueuesForNextStart() {
    ShutDownResult result;
    RecoveryFile::Items left;
    {
        auto lock = table_.lock();
        left.events = table_.takeEvents();
        left.totals = table_.takeTotals();
    }
    if (left.empty())
        return result;
    const QString path = RecoveryFile::pathFor(DataRoot::databaseFile());
    try {
        RecoveryFile::append(path, left, clock_.now());
        result.recoveryPath = path;
        result.recovered = left.events.size() + left.totals.size();
    } catch (const std::exception& e) {
        result.failures << QString::fromUtf8(e.what());
    }
    return result;
}

void Panel::manualReset() {
    resetPointTable(table_, server_, ui_, col::ValorExibido);
    {
        auto lock = table_.lock();
        table_.TimerOut_Enabled = false;
        table_.TimerSuperv_Enabled = false;
    }
    ui_.setTimerInterval(PanelTimer::TimerOut, 7500);
    ui_.setTimerInterval(PanelTimer::TimerAtualizaGrid, 4000);
}

Panel::PortFields Panel::portFields() {
    const ConfigValues v = config().read();
    return {v.Porta, v.IPSuperv};
}

void Panel::ButtonPortaClick(const QString& porta, const QString& ipSuperv) {
    // Works with no module registered too: an operator whose modules cannot reach a wrong port
    // must be able to correct it.
    resetPointTable(table_, server_, ui_, kColumns - 1);
    ConfigValues typed;
    typed.Porta = porta;
    const quint16 port = typed.portNumber(); // worded as for a bad stored port
    server_.setDefaultPort(port);
    superv_.IdTCPClientSupervRem.setHost(ipSuperv.toStdString());
    const ConfigValues before = config().read();
    config().setPortaAndIPSuperv(QString::number(port), ipSuperv);
    if (before.Porta != QString::number(port))
        auditSetting(origem::Tela, QStringLiteral("porta"),
                     QStringLiteral("%1 -> %2").arg(before.Porta).arg(port));
    if (before.IPSuperv != ipSuperv)
        auditSetting(origem::Tela, QStringLiteral("endereço do supervisório"),
                     QStringLiteral("%1 -> %2").arg(before.IPSuperv, ipSuperv));
    ui_.hidePortFields();
    startServer();
    startupFailed_ = false;
}

void Panel::showSoftwarePassword() {
    if (Linha_sel == 0 && Coluna_sel == 1)
        ui_.showSecretMsg(QStringLiteral("Senha : ") + SenhaSoftware);
}

bool Panel::StringGrid1SelectCell(int column, int row) {
    Linha_sel = row;
    Coluna_sel = column;
    auto lock = table_.lock();
    return row <= table_.Total_disp - 1;
}

std::optional<GridSnapshot> Panel::TimerAtualizaGridTimer() {
    // Every tick, so that a reset before any frame cannot leave the panel deaf; tried again at the
    // next tick while the port cannot be listened on.
    if (!startupFailed_ && !server_.running()) {
        try {
            startServer();
        } catch (const std::exception& e) {
            ui_.setLabelStatus(QString::fromUtf8(e.what()));
        }
    }
    // The grid holds still while the point dialog is open, though every status frame raises its
    // flag again.
    if (pointDialog_.isOpen())
        return std::nullopt;
    return refreshGrid(table_, ui_, Total_disp_anterior);
}

void Panel::timerWork(PanelTimer timer, const std::function<bool()>& work) {
    TimerFaults::Notices notices;
    try {
        if (work())
            notices = faults_.succeed(timer);
    } catch (const std::exception& e) {
        notices = faults_.fail(timer, QString::fromUtf8(e.what()));
    }
    if (notices.close)
        ui_.closeNotice(*notices.close);
    if (notices.show)
        ui_.showNotice(*notices.show);
    if (faults_.any()) {
        std::size_t events = 0, totals = 0;
        {
            auto lock = table_.lock();
            events = table_.pendingEvents();
            totals = table_.pendingTotals();
        }
        ui_.showFaultStatus(faults_.statusText(events, totals));
        faultStatusShown_ = true;
    } else if (faultStatusShown_) {
        ui_.showFaultStatus(QString());
        faultStatusShown_ = false;
    }
}

void Panel::Timer_Carrega_BancoTimer() {
    timerWork(PanelTimer::Timer_Carrega_Banco,
              [this] { return config_ && applyStoredSettings(table_, bdValores_.table()); });
}

void Panel::TimerOutTimer() {
    timerWork(PanelTimer::TimerOut, [this] {
        superviseConnections(table_, server_, ui_, Contador_refresh, heardRows_, clock_, &health_);
        return true;
    });
}

void Panel::TimerNinguemConectouTimer() {
    warnNoConnection(table_, ui_);
}

void Panel::followDatabaseFile() {
    if (!config_ || bdValores_.database().stillAtPath())
        return;
    const QString file = bdValores_.database().path();
    // Another program's file renamed over ours is left as it is, under a name of its own.
    const QString foreign = Database::setAsideIfForeign(file, clock_.now());
    const bool gone = !QFileInfo::exists(file);
    ConfigValues kept;
    try {
        kept = config_->read(); // the old connection still reads the file it opened
    } catch (const std::exception&) {
        kept.Senha_software = SenhaSoftware;
        kept.Abrir_painel = Abrir_painel;
    }
    // Opening replaces the connection only once it has succeeded: a failure leaves the old one.
    bdValores_.open(file, QStringLiteral("Bd_Valores"));
    config_ = std::make_unique<ConfigRecord>(bdValores_.table());
    eventLog_.open(file);
    totalizerLog_.open(file);
    openAlarms(file);
    openAudit(file);
    if (config_->createIfMissing()) {
        config_->setPortaAndIPSuperv(kept.Porta, kept.IPSuperv);
        config_->setSenha_software(kept.Senha_software);
        config_->setAbrir_painel(kept.Abrir_painel);
    }
    LogLifecycle::loadAtStart(eventLog_, totalizerLog_, *config_);
    const QString shown = QDir::toNativeSeparators(file);
    if (!foreign.isEmpty()) {
        ui_.showModuleNotice(
            QStringLiteral("O arquivo \"%1\" que substituiu o banco de dados durante o uso é de "
                           "outro programa: foi deixado como está, com o nome \"%2\", e um novo "
                           "banco de dados do painel foi criado em \"%1\" com a configuração "
                           "atual; os registros pendentes serão gravados nele.")
                .arg(shown, QDir::toNativeSeparators(foreign)));
        return;
    }
    ui_.showNotice(
        gone
            ? QStringLiteral("O banco de dados \"%1\" foi apagado ou movido durante o uso: um novo "
                             "foi criado com a configuração atual e os registros pendentes "
                             "serão gravados nele.")
                  .arg(shown)
            : QStringLiteral("O banco de dados \"%1\" foi substituído durante o uso: o novo "
                             "arquivo foi aberto e os registros pendentes serão gravados nele.")
                  .arg(shown));
}

bool Panel::writeRecovered() {
    bool done = true;
    if (recovery_.pending() && eventLog_.isOpen() && totalizerLog_.isOpen()) {
        try {
            done = recovery_.step(eventLog_, totalizerLog_, clock_.now(),
                                  std::chrono::steady_clock::now() + kWriteStep);
        } catch (...) {
            sayRecovery();
            throw;
        }
    }
    sayRecovery();
    return done && !recovery_.pending();
}

void Panel::sayRecovery() {
    if (const QString m = recovery_.takeMessage(); !m.isEmpty())
        ui_.showModuleNotice(m);
}

void Panel::TimerRegLogTimer() {
    timerWork(PanelTimer::TimerRegLog, [this] {
        if (!openWaitingDatabase())
            return false;
        followDatabaseFile();
        if (!writeRecovered())
            return false; // what is queued waits behind it
        return eventLog_.isOpen() && eventLog_.TimerRegLogTimer(table_) > 0;
    });
}

void Panel::TimerRegTotTimer() {
    timerWork(PanelTimer::TimerRegTot, [this] {
        if (!openWaitingDatabase())
            return false;
        followDatabaseFile();
        if (!writeRecovered())
            return false;
        return totalizerLog_.isOpen() && totalizerLog_.TimerRegTotTimer(table_) > 0;
    });
}

// The alarm list does not stop the panel: without its table the rest works as before.
void Panel::openAlarms(const QString& file) {
    try {
        alarms_.open(file);
    } catch (const std::exception& e) {
        ui_.showNotice(QString::fromUtf8(e.what()));
    }
}

// A busy file does not stop the start: the rows wait in memory, and the audit timer opens the
// file again and says why while it cannot.
void Panel::openAudit(const QString& file) {
    try {
        audit_.open(file);
    } catch (const std::exception&) {
    }
}

// Until it is read, no point takes a remote command without its password: the safe side. The
// broker timer reads it again every two seconds.
void Panel::loadRemoteConsent() {
    try {
        commands_.setRemoteConsent(RemoteConsent::load(bdValores_.database()));
    } catch (const std::exception&) {
    }
}

void Panel::auditSetting(const QString& origemText, const QString& acao, const QString& detalhe,
                         const QString& ponto) {
    AuditEntry e;
    e.at = clock_.now();
    e.origem = origemText;
    e.quem = workstationLogin();
    e.acao = acao;
    e.ponto = ponto;
    e.detalhe = detalhe;
    audit_.record(std::move(e));
}

void Panel::TimerAuditoriaTimer() {
    timerWork(PanelTimer::TimerAuditoria, [this] {
        if (!config_)
            return false; // before the start, nothing to write into
        followDatabaseFile();
        if (!audit_.isOpen())
            audit_.open(bdValores_.database().path(), kBusyTimeoutMs, kBusyTimeoutMs);
        const bool wrote = audit_.writeStep() > 0;
        audit_.trimStep(clock_.now());
        return wrote;
    });
}

void Panel::TimerAlarmesTimer() {
    timerWork(PanelTimer::TimerAlarmes, [this] {
        QString announcement;
        try {
            announcement = alarms_.step(table_);
        } catch (...) {
            // The store failed; the rules have decided, and the pop-up follows them all the same.
            announceAlarm(alarms_.engine().takeAnnouncement());
            throw;
        }
        announceAlarm(announcement);
        // The pop-up announces limit alarms only. Once the operator has acknowledged every one
        // of them in the alarm list it has nothing left to say, so it goes too; with none
        // acknowledged it stays until FECHAR, as it always did.
        const int limits = alarms_.unacknowledgedLimits();
        if (limits == 0 && unacknowledgedLimits_ > 0 && ui_.alarmVisible())
            ui_.closeAlarm();
        unacknowledgedLimits_ = limits;
        return true;
    });
}

// The pop-up shows what the alarm rules announce and sounds when it opens; with the repeat on,
// the sound comes again while an alarm waits for its acknowledgement.
void Panel::announceAlarm(const QString& text) {
    const bool opened = !text.isEmpty() && ui_.showAlarm(text);
    if (opened)
        ui_.TocarSom();
    if (alarms_.soundDue(opened))
        ui_.TocarSom();
}

SupervTick Panel::TimerSupervTimer() {
    SupervTick tick = superv_.TimerSupervTimer(table_);
    if (tick.ran)
        ui_.setTimerInterval(PanelTimer::TimerSuperv, SupervLink::kIntervalMs);
    return tick;
}

Panel::MqttTick Panel::TimerMqttTimer() {
    mqtt_.publishChangedPoints();
    mqtt_.publishStatistics();
    if (++mqttTicks_ * kMqttIntervalMs >= 2000 && config_) {
        mqttTicks_ = 0;
        try {
            mqtt_.reload(bdValores_.database());
            loadRemoteConsent();
        } catch (const std::exception&) {
            // A busy or replaced file: the settings in use stay until the next read.
        }
    }
    MqttTick tick{mqtt_.status(), {}};
    tick.statusLine = mqttLine_.step(tick.status);
    return tick;
}

QString Panel::TimerModbusTimer() {
    Database* db = config_ ? &bdValores_.database() : nullptr;
    if (++modbusTicks_ * kModbusIntervalMs >= 2000 && db) {
        modbusTicks_ = 0;
        try {
            modbus_.reload(*db);
        } catch (const std::exception&) {
            // A busy or replaced file: the settings in use stay until the next read.
        }
    }
    try {
        modbus_.step(db, clock_.now().toMSecsSinceEpoch());
    } catch (const std::exception& e) {
        ui_.setLabelStatus(QStringLiteral("Status: Modbus: ") + QString::fromUtf8(e.what()));
    }
    const QString problem = modbus_.problem();
    if (problem != modbusProblem_) {
        if (!modbusProblem_.isEmpty())
            ui_.closeNotice(modbusProblem_);
        if (!problem.isEmpty())
            ui_.showNotice(problem);
        modbusProblem_ = problem;
    }
    return problem;
}

void Panel::saveModbusSettings(const ModbusSettings& settings) {
    if (!config_)
        throw DatabaseError(QStringLiteral("O banco de dados não está aberto."));
    const ModbusSettings before = modbus_.settings();
    ModbusSettingsStore::save(bdValores_.database(), settings);
    modbus_.apply(settings);
    const QString changes = modbusChanges(before, settings);
    if (!changes.isEmpty())
        auditSetting(origem::Tela, QStringLiteral("Modbus"), changes);
}

void Panel::saveMqttSettings(const MqttSettings& settings) {
    if (!config_)
        throw DatabaseError(QStringLiteral("O banco de dados não está aberto."));
    const MqttSettings before = mqtt_.settings();
    MqttSettingsStore::save(bdValores_.database(), settings);
    mqtt_.apply(settings);
    const QString changes = mqttChanges(before, settings);
    if (!changes.isEmpty())
        auditSetting(origem::Tela, QStringLiteral("MQTT"), changes);
}

void Panel::healthTimer() {
    // A summary the file does not take now stays queued for the next step.
    healthStep_.tick();
}

} // namespace telvara
