// telvara-config: reads and changes the panel's configuration record from the command line, for
// integrators preparing workstations by script. Each sub-command is one row of kCommands and
// each setting one row of kSettings, so that a new one is a row and a function.

#include "audit/AuditTrail.h"
#include "core/ConfigRecord.h"
#include "core/DataRoot.h"
#include "core/Database.h"
#include "core/DatabaseSchema.h"
#include "core/HostName.h"
#include "core/StandardError.h"
#include "core/TableConnection.h"
#include "core/Version.h"
#include "modbus/ModbusSettings.h"
#include "modbus/ModbusUnits.h"
#include "mqtt/MqttSettings.h"
#include "operator/RemoteConsent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace telvara;

namespace {

// Printed to stdout for --help. After a UsageError whose showUsage is set, it is printed to stderr
// instead. The exit codes at its end are the ones main returns (0, 1, 2) and the one auditoria
// returns (3).
const char* const kUsage =
    "Uso: telvara-config [--root PASTA] COMANDO [ARGUMENTOS]\n"
    "\n"
    "Lê e altera a configuração do painel Telvara no seu banco de dados, sem abrir a janela.\n"
    "\n"
    "Comandos:\n"
    "  show                         mostra a configuração (sem as senhas)\n"
    "  set porta N                  porta TCP em que os módulos se conectam (1 a 65535)\n"
    "  set ip-superv ENDEREÇO       endereço do supervisório (\"\" para nenhum)\n"
    "  set senha-software [--file ARQUIVO]\n"
    "                               senha do software, lida da primeira linha da entrada\n"
    "                               ou do ARQUIVO; nunca da linha de comando, que o ps mostra\n"
    "  mqtt [OPÇÕES MQTT]           servidor MQTT para o qual o painel publica pontos,\n"
    "                               eventos e totais; muda só o que for dado:\n"
    "      --host ENDEREÇO          servidor MQTT (\"\" desliga a publicação)\n"
    "      --port N                 porta do servidor (1 a 65535; 1883, 8883 com TLS)\n"
    "      --client-id TEXTO        identificador do cliente (\"\": o prefixo; até 65535 bytes)\n"
    "      --user NOME              usuário (\"\": nenhum)\n"
    "      --password-file ARQUIVO  senha, lida da primeira linha do ARQUIVO\n"
    "      --tls-ca ARQUIVO         CA do servidor; liga o TLS (\"\" desliga)\n"
    "      --tls-cert ARQUIVO       certificado do cliente (opcional, com --tls-key)\n"
    "      --tls-key ARQUIVO        chave do certificado do cliente\n"
    "      --keepalive SEGUNDOS     intervalo de keep-alive (5 a 65535)\n"
    "      --prefix PREFIXO         início dos tópicos (\"\": telvara/<nome da máquina>)\n"
    "      --commands on|off        aceita comandos remotos nas saídas (padrão off)\n"
    "  modbus [OPÇÕES MODBUS]       servidor Modbus TCP do painel (desligado até --ativo on);\n"
    "                               muda só o que for dado:\n"
    "      --ativo on|off           liga ou desliga o servidor\n"
    "      --porta N                porta TCP (1 a 65535; padrão 1502)\n"
    "      --endereco ENDEREÇO      endereço IPv4 em que escuta (0.0.0.0: todos)\n"
    "      --clientes LISTA         redes ou endereços aceitos, como 10.0.0.0/24,10.1.0.5\n"
    "                               (\"\": qualquer cliente)\n"
    "      --escrita on|off         aceita escrita de coils, pelo caminho dos comandos\n"
    "      --max-conexoes N         conexões ao mesmo tempo (1 a 256; padrão 16)\n"
    "      --float-invertido on|off float com a palavra baixa primeiro\n"
    "  modbus unidade SERIE ID      identificador de unidade (1 a 247) do módulo SERIE\n"
    "  ponto SERIE:IO remoto on|off\n"
    "                               \"comando remoto permitido\": a saída aceita comandos\n"
    "                               remotos sem senha de comando (padrão off)\n"
    "  auditoria verificar          confere a cadeia da trilha de auditoria\n"
    "\n"
    "Opções:\n"
    "  --root PASTA     pasta de dados (em vez de $TELVARA_ROOT ou da pasta pessoal)\n"
    "  -h, --help       mostra este texto e sai\n"
    "  --version        mostra a versão e sai\n"
    "\n"
    "Banco de dados: Orvanel/Bd na pasta de dados, que é a de --root, senão $TELVARA_ROOT,\n"
    "quando definida, senão a pasta pessoal; \"set\" o cria quando ainda não existe.\n"
    "Um painel aberto nesta pasta continua com o que leu ao iniciar: a nova porta, o novo\n"
    "endereço e a nova senha valem a partir do próximo início do painel.\n"
    "Como root, use --root com a pasta do operador: a pasta pessoal do root não é a dele.\n"
    "A configuração MQTT vale para um painel aberto em até 2 segundos, sem reiniciá-lo.\n"
    "\n"
    "A configuração Modbus e as unidades valem para um painel aberto em até 2 segundos.\n"
    "A permissão de comando remoto vale para um painel aberto em até 2 segundos.\n"
    "Cada mudança fica na trilha de auditoria do painel (origem \"configuração\").\n"
    "\n"
    "Saída: 0 feito; 1 falha do banco de dados; 2 comando, valor ou opção inválidos;\n"
    "3 trilha de auditoria alterada.\n";

// Bad input: exit code 2, with the reason; the usage text follows a wrong option or command.
struct UsageError {
    QString message;
    // Set for unknown options and commands and for sub-commands in the wrong form. For these, main
    // prints the whole usage text after the message.
    bool showUsage = false;
};

// The data folder chosen by run and handed to every command.
struct Context {
    QString root;
    bool rootGiven = false; // --root or $TELVARA_ROOT

    // cleanPath removes doubled separators. A root of "/home/op/" gives "/home/op/Orvanel/Bd".
    QString database() const { return QDir::cleanPath(root + QStringLiteral("/Orvanel/Bd")); }
};

// Writes results to stdout as one local 8-bit line. Warnings and errors go through writeMessage
// instead.
void out(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

// Run by root on root's own folder, the tool changes a database that no operator's panel reads.
void warnWhenRootOnItsOwnFolder(const Context& c) {
    // Only an effective user ID of 0 can trigger the warning.
    if (::geteuid() != 0)
        return;
    // Both paths are made canonical, so a symlink or a trailing slash does not make the same
    // folder compare as different.
    const QString root = QFileInfo(c.root).canonicalFilePath();
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    // Returns without a warning when an explicit folder other than root's home was given. The
    // warning is left for the case where no folder was given, or the given folder is root's home.
    if (c.rootGiven && root != home)
        return;
    writeMessage(MessageLevel::Warning,
                 QStringLiteral("executado como root na pasta de dados do próprio root (\"%1\"): "
                                "o painel de um operador não lê este banco de dados. Para a pasta "
                                "de um operador, use --root /home/OPERADOR.")
                     .arg(QDir::toNativeSeparators(c.root)));
}

// Root preparing an operator's folder: what it creates there goes to the folder's owner, or the
// operator's panel could not open its own database.
void giveToFolderOwner(const Context& c, const QStringList& created) {
    // Nothing is handed over when the user is not root, when the folder cannot be stat'ed, or when
    // root itself owns the folder.
    struct stat folder {};
    if (::geteuid() != 0 || ::stat(QFile::encodeName(c.root).constData(), &folder) != 0 ||
        folder.st_uid == 0)
        return;
    // Only the paths this run created are chowned, so a database that already existed keeps its
    // owner. A failed chown is a warning only, because the change has already been committed.
    for (const QString& path : created)
        if (::chown(QFile::encodeName(path).constData(), folder.st_uid, folder.st_gid) != 0)
            writeMessage(MessageLevel::Warning,
                         QStringLiteral("não foi possível dar \"%1\" ao dono da pasta de dados.")
                             .arg(QDir::toNativeSeparators(path)));
}

// Opens the configuration record (creating the database and the record when missing), applies
// `change` in one transaction.
void changeDatabase(const Context& c, const std::function<void(ConfigRecord&, Database&)>& change);
// For settings that need only the configuration record; the Database argument is dropped.
void changeConfig(const Context& c, const std::function<void(ConfigRecord&)>& change) {
    changeDatabase(c, [&](ConfigRecord& config, Database&) { change(config); });
}
void changeDatabase(const Context& c, const std::function<void(ConfigRecord&, Database&)>& change) {
    // The warning comes before anything is created.
    warnWhenRootOnItsOwnFolder(c);
    QStringList created;
    // The folder and the database file are noted before they are opened, because opening can
    // create them. giveToFolderOwner then chowns only what this run made.
    for (const QString& path : {QDir::cleanPath(c.root + QStringLiteral("/Orvanel")), c.database()})
        if (!QFileInfo::exists(path))
            created << path;
    {
        // The inner scope destroys the transaction and the connection before giveToFolderOwner
        // runs. If `change` throws, tx.commit() is never reached, and giveToFolderOwner is
        // skipped.
        TableConnection valores;
        valores.open(c.database(), QLatin1String(table::Bd_Valores));
        ConfigRecord config(valores.table());
        // The transaction starts before createIfMissing, so a new record and the change are
        // committed together.
        Database::Transaction tx(valores.database());
        config.createIfMissing();
        change(config, valores.database());
        tx.commit();
    }
    giveToFolderOwner(c, created);
}

// A change made here, in the panel's audit trail: after the change itself, on a connection of its
// own. A trail that cannot be written is said, and the change stands.
void audit(const Context& c, const QString& acao, const QString& detalhe,
           const QString& ponto = {}) {
    // An empty detail means nothing changed, since change() returns empty for equal values. No
    // audit row is then written.
    if (detalhe.isEmpty())
        return;
    try {
        // Opens the database again by its path, after changeDatabase has closed its own
        // connection.
        AuditTrail::appendSetting(c.database(), acao, detalhe, ponto);
    } catch (const DatabaseError& error) {
        writeMessage(MessageLevel::Warning,
                     QStringLiteral("a mudança foi gravada, mas não a sua linha na auditoria: %1")
                         .arg(error.message()));
    }
}

// change("5000", "5000") returns an empty string. change("5000", "502") returns "5000 -> 502".
QString change(const QString& before, const QString& after) {
    return before == after ? QString() : QStringLiteral("%1 -> %2").arg(before, after);
}

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Everything but the password, of which only whether there is one.
void showMqtt(const MqttSettings& s) {
    out(QStringLiteral("mqtt-host: %1").arg(s.host));
    out(QStringLiteral("mqtt-porta: %1").arg(s.port));
    // Shows the effective client ID, not the stored field, so an empty client-id shows the value
    // that will be used. The prefix below works the same way.
    out(QStringLiteral("mqtt-cliente: %1").arg(s.effectiveClientId()));
    out(QStringLiteral("mqtt-usuario: %1").arg(s.user));
    // The password is never printed; only "nenhuma" or "definida".
    out(QStringLiteral("mqtt-credencial: %1")
            .arg(s.password.isEmpty() ? QStringLiteral("nenhuma") : QStringLiteral("definida")));
    out(QStringLiteral("mqtt-tls-ca: %1").arg(s.tlsCa));
    out(QStringLiteral("mqtt-tls-cert: %1").arg(s.tlsCert));
    out(QStringLiteral("mqtt-tls-chave: %1").arg(s.tlsKey));
    out(QStringLiteral("mqtt-keepalive: %1").arg(s.keepAlive));
    out(QStringLiteral("mqtt-prefixo: %1").arg(s.topicPrefix()));
    out(QStringLiteral("mqtt-comandos: %1").arg(onOff(s.commands)));
}

void showModbus(const ModbusSettings& s, const ModbusUnits& units) {
    out(QStringLiteral("modbus-ativo: %1").arg(onOff(s.enabled)));
    out(QStringLiteral("modbus-porta: %1").arg(s.port));
    out(QStringLiteral("modbus-endereco: %1").arg(s.address));
    out(QStringLiteral("modbus-clientes: %1")
            .arg(s.clients.empty() ? QStringLiteral("todos") : s.clientsText()));
    out(QStringLiteral("modbus-escrita: %1").arg(onOff(s.writes)));
    out(QStringLiteral("modbus-max-conexoes: %1").arg(s.maxConnections));
    out(QStringLiteral("modbus-float-invertido: %1").arg(onOff(s.swappedFloats)));
    QStringList list;
    // One "serial=unit" entry per module, in the order bySerial gives.
    for (const auto& [serial, unit] : units.bySerial())
        list << QStringLiteral("%1=%2").arg(serial).arg(unit);
    out(QStringLiteral("modbus-unidades: %1")
            .arg(list.isEmpty() ? QStringLiteral("nenhuma") : list.join(QStringLiteral(", "))));
}

// Read-only. Unlike "set", it never creates the database or the record: when either is missing it
// reports this and returns 1.
int show(const Context& c, const QStringList& args) {
    if (!args.isEmpty())
        throw UsageError{QStringLiteral("\"show\" não recebe argumentos.")};
    // Checked before opening, so a missing file gets its own message and exit code 1.
    if (!QFileInfo::exists(c.database())) {
        writeMessage(MessageLevel::Error,
                     QStringLiteral("o banco de dados \"%1\" não existe; o painel o cria no seu "
                                    "primeiro início, e \"telvara-config set\" também.")
                         .arg(QDir::toNativeSeparators(c.database())));
        return 1;
    }
    TableConnection valores;
    valores.open(c.database(), QLatin1String(table::Bd_Valores));
    ConfigRecord config(valores.table());
    // The database can exist without the record, for example before the panel has written it.
    if (!config.exists()) {
        writeMessage(MessageLevel::Error,
                     QStringLiteral("o banco de dados \"%1\" ainda não tem o registro de "
                                    "configuração.")
                         .arg(QDir::toNativeSeparators(c.database())));
        return 1;
    }
    const ConfigValues v = config.read();
    out(QStringLiteral("banco-de-dados: %1").arg(QDir::toNativeSeparators(c.database())));
    out(QStringLiteral("porta: %1").arg(v.Porta));
    out(QStringLiteral("ip-superv: %1").arg(v.IPSuperv));
    out(QStringLiteral("abrir-painel: %1")
            .arg(v.Abrir_painel ? QStringLiteral("sim") : QStringLiteral("não")));
    out(QStringLiteral("proximo-evento: %1").arg(v.Ultimo_indice_registrado));
    out(QStringLiteral("proxima-totalizacao: %1").arg(v.Num_Totalizacoes));
    showMqtt(MqttSettingsStore::load(valores.database()));
    showModbus(ModbusSettingsStore::load(valores.database()),
               ModbusUnitsStore::load(valores.database()));
    QStringList allowed;
    // Each pair that RemoteConsent::load gives is printed as "serial:io".
    for (const auto& [serial, io] : RemoteConsent::load(valores.database()))
        allowed << serial + QLatin1Char(':') + io;
    out(QStringLiteral("comando-remoto: %1")
            .arg(allowed.isEmpty() ? QStringLiteral("nenhum ponto")
                                   : allowed.join(QStringLiteral(", "))));
    return 0;
}

// Exactly one value: "set porta" with no value, or "set porta 1 2", is refused with exit code 2.
QString oneValue(const QString& setting, const QStringList& values) {
    if (values.size() != 1)
        throw UsageError{QStringLiteral("\"set %1\" recebe um valor.").arg(setting)};
    return values[0];
}

int setPorta(const Context& c, const QStringList& values) {
    const QString text = oneValue(QStringLiteral("porta"), values);
    // The pattern allows only one to five ASCII digits, so "+80", " 80" and "-1" are refused. The
    // range check below then catches "0" and "70000"; toUInt returns 0 on text it cannot parse,
    // and that is also caught.
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]{1,5}$"));
    const uint port = text.toUInt();
    if (!kDigits.match(text).hasMatch() || port == 0 || port > 65535)
        throw UsageError{
            QStringLiteral("porta inválida \"%1\": use um número de 1 a 65535.").arg(text)};
    const QString stored = QString::number(port); // "05000" is stored as "5000"
    QString ipSuperv, before;
    // setPortaAndIPSuperv writes both values, so the stored IPSuperv is read and written back
    // unchanged. The old port is kept for the audit.
    changeConfig(c, [&](ConfigRecord& config) {
        const ConfigValues v = config.read();
        ipSuperv = v.IPSuperv;
        before = v.Porta;
        config.setPortaAndIPSuperv(stored, ipSuperv);
    });
    // Audited after changeConfig has committed. A failed audit write does not undo the port.
    audit(c, QStringLiteral("porta"), change(before, stored));
    out(QStringLiteral("porta: %1 (vale a partir do próximo início do painel)").arg(stored));
    return 0;
}

int setIpSuperv(const Context& c, const QStringList& values) {
    const QString host = oneValue(QStringLiteral("ip-superv"), values);
    // hostProblem returns an empty string for an address it accepts; anything else becomes the
    // usage error.
    if (const QString problem = hostProblem(host); !problem.isEmpty())
        throw UsageError{problem + QLatin1Char('.')};
    QString before;
    changeConfig(c, [&](ConfigRecord& config) {
        const ConfigValues v = config.read();
        before = v.IPSuperv;
        // The stored port is passed back as it was, so only the address changes.
        config.setPortaAndIPSuperv(v.Porta, host);
    });
    audit(c, QStringLiteral("endereço do supervisório"), change(before, host));
    out(QStringLiteral("ip-superv: %1 (vale a partir do próximo início do painel)").arg(host));
    return 0;
}

// The first line of `in`, without its line end.
QString firstLine(std::istream& in) {
    // getline drops the '\n'. The loop also drops a '\r' from CRLF input, so "abc\r" becomes
    // "abc". At end of input the line is empty, and setSenhaSoftware refuses it.
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return QString::fromLocal8Bit(line.c_str());
}

QString passwordFromTerminal() {
    std::fputs("Nova senha do software: ", stderr);
    std::fflush(stderr);
    termios saved{};
    // If tcgetattr fails, echo is left alone and the settings are not restored afterwards.
    const bool quiet = ::tcgetattr(0, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        // Only ECHO is cleared. TCSAFLUSH also throws away input typed before the prompt appeared.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &silent);
    }
    const QString senha = firstLine(std::cin);
    if (quiet)
        ::tcsetattr(0, TCSAFLUSH, &saved);
    // The Enter the user typed was not echoed, so the line break is written here.
    std::fputc('\n', stderr);
    return senha;
}

int setSenhaSoftware(const Context& c, const QStringList& values) {
    QString senha;
    if (values.isEmpty()) {
        // A terminal gets a prompt with echo off. A pipe or a file is read silently, first line
        // only.
        senha = ::isatty(0) ? passwordFromTerminal() : firstLine(std::cin);
    } else if (values[0] == QLatin1String("--file")) {
        if (values.size() != 2)
            throw UsageError{QStringLiteral("--file precisa de um arquivo, e só dele.")};
        QFile f(values[1]);
        if (!f.open(QIODevice::ReadOnly))
            throw UsageError{QStringLiteral("não foi possível ler o arquivo \"%1\": %2.")
                                 .arg(values[1], f.errorString())};
        // Only the first line of the file is used, with its trailing CR or LF removed; this is the
        // same rule as for standard input.
        senha = QString::fromLocal8Bit(f.readLine())
                    .remove(QRegularExpression(QStringLiteral("[\r\n]+$")));
    } else {
        // Never echoed back: what was typed may well be the password.
        throw UsageError{QStringLiteral("a senha não é aceita na linha de comando, onde o ps a "
                                        "mostra: passe-a pela entrada ou com --file ARQUIVO.")};
    }
    // Covers empty input, an empty first line and an empty file.
    if (senha.isEmpty())
        throw UsageError{QStringLiteral("a senha não pode ser vazia.")};
    changeConfig(c, [&](ConfigRecord& config) { config.setSenha_software(senha); });
    // The detail is always "alterada", so the password never reaches the audit trail. Setting the
    // same password again is also recorded.
    audit(c, QStringLiteral("senha do software"), QStringLiteral("alterada"));
    out(QStringLiteral("senha-software gravada (vale a partir do próximo início do painel)"));
    return 0;
}

// The name is compared with the first word after "set"; run receives the remaining words.
struct Setting {
    const char* name;
    int (*run)(const Context&, const QStringList&);
};
const Setting kSettings[] = {
    {"porta", setPorta},
    {"ip-superv", setIpSuperv},
    {"senha-software", setSenhaSoftware},
};

// args.mid(1) drops the item name, so each setter sees only its values.
int set(const Context& c, const QStringList& args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("\"set\" precisa de um item: porta, ip-superv ou "
                                        "senha-software.")};
    for (const Setting& s : kSettings)
        if (args[0] == QLatin1String(s.name))
            return s.run(c, args.mid(1));
    throw UsageError{QStringLiteral("item desconhecido \"%1\": use porta, ip-superv ou "
                                    "senha-software.")
                         .arg(args[0])};
}

// An empty name passes through, which turns the TLS setting off. Any other file is opened once to
// prove it can be read. It is stored as an absolute path, so the path does not depend on the
// folder this tool ran in.
QString readableFile(const QString& option, const QString& file) {
    if (file.isEmpty())
        return file;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("%1: não foi possível ler o arquivo \"%2\": %3.")
                             .arg(option, file, f.errorString())};
    return QFileInfo(file).absoluteFilePath();
}

// The same one-to-five-digit rule as the port, with a range set by the caller. "--keepalive 3" is
// refused, and the message names the range 5 to 65535.
int numberIn(const QString& option, const QString& text, int low, int high) {
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]{1,5}$"));
    const int n = text.toInt();
    if (!kDigits.match(text).hasMatch() || n < low || n > high)
        throw UsageError{QStringLiteral("%1 inválido \"%2\": use um número de %3 a %4.")
                             .arg(option, text)
                             .arg(low)
                             .arg(high)};
    return n;
}

// One row per option: `check` refuses a bad value and returns the one to set, reading a file
// there and only there (a pipe can be read once); `set` puts that value into the settings.
struct MqttOption {
    // `check` runs while the arguments are parsed; `set` may run twice on the same checked value.
    const char* name;
    QString (*check)(const QString& option, const QString& value);
    void (*set)(MqttSettings&, const QString& checked);
};
// Accepts any value, including an empty one.
QString asGiven(const QString&, const QString& value) {
    return value;
}
// Gives back the number in its canonical form, so "030" is stored as "30".
QString number(const QString& option, const QString& value, int low, int high) {
    return QString::number(numberIn(option, value, low, high));
}
// mqtt looks an option up by exact name, so the order of the rows makes no difference.
const MqttOption kMqttOptions[] = {
    {"--host", asGiven,
     [](MqttSettings& s, const QString& v) {
         s.host = v;
     }},
    {"--port", [](const QString& o, const QString& v) { return number(o, v, 1, 65535); },
     [](MqttSettings& s, const QString& v) {
         s.port = v.toInt();
     }},
    {"--client-id", asGiven,
     [](MqttSettings& s, const QString& v) {
         s.clientId = v;
     }},
    {"--user", asGiven,
     [](MqttSettings& s, const QString& v) {
         s.user = v;
     }},
    {"--password-file",
     [](const QString& o, const QString& v) {
         QFile f(v);
         if (!f.open(QIODevice::ReadOnly))
             throw UsageError{QStringLiteral("%1: não foi possível ler o arquivo \"%2\": %3.")
                                  .arg(o, v, f.errorString())};
         return QString::fromLocal8Bit(f.readLine())
             .remove(QRegularExpression(QStringLiteral("[\r\n]+$")));
     },
     [](MqttSettings& s, const QString& v) {
         s.password = v;
     }},
    {"--tls-ca", readableFile,
     [](MqttSettings& s, const QString& v) {
         s.tlsCa = v;
     }},
    {"--tls-cert", readableFile,
     [](MqttSettings& s, const QString& v) {
         s.tlsCert = v;
     }},
    {"--tls-key", readableFile,
     [](MqttSettings& s, const QString& v) {
         s.tlsKey = v;
     }},
    {"--keepalive", [](const QString& o, const QString& v) { return number(o, v, 5, 65535); },
     [](MqttSettings& s, const QString& v) {
         s.keepAlive = v.toInt();
     }},
    {"--prefix", asGiven,
     [](MqttSettings& s, const QString& v) {
         s.prefix = v;
     }},
    {"--commands",
     [](const QString& o, const QString& v) {
         // Only lowercase "on" and "off" are accepted; "ON" is refused.
         if (v != QLatin1String("on") && v != QLatin1String("off"))
             throw UsageError{QStringLiteral("%1 recebe on ou off, não \"%2\".").arg(o, v)};
         return v;
     },
     [](MqttSettings& s, const QString& v) {
         s.commands = v == QLatin1String("on");
     }},
};

// Holds the checked value, so both calls to applyOptions reuse it without reading any file again.
struct CheckedOption {
    const MqttOption* option;
    QString value; // as `check` returned it
};

// Options are applied in command-line order, so the last of a repeated option wins. "--port 1
// --port 2" sets the port to 2.
void applyOptions(MqttSettings& s, const std::vector<CheckedOption>& given) {
    for (const CheckedOption& g : given)
        g.option->set(s, g.value);
}

int mqtt(const Context& c, const QStringList& args) {
    if (args.isEmpty())
        throw UsageError{QStringLiteral("\"mqtt\" precisa de ao menos uma opção, como --host.")};
    // Checked whole before the database is touched: a bad option changes nothing.
    std::vector<CheckedOption> given;
    // Both "--opt=value" and "--opt value" are accepted. "--host=" gives an empty value, which is
    // allowed.
    for (int i = 0; i < args.size(); ++i) {
        QString option = args[i], value;
        bool inline_ = false;
        // Requiring eq > 0 together with the "--" prefix means only an '=' inside an option splits
        // it.
        if (const int eq = option.indexOf(QLatin1Char('=')); option.startsWith("--") && eq > 0) {
            value = option.mid(eq + 1);
            option = option.left(eq);
            inline_ = true;
        }
        const MqttOption* found = nullptr;
        for (const MqttOption& o : kMqttOptions)
            if (option == QLatin1String(o.name))
                found = &o;
        if (!found)
            throw UsageError{QStringLiteral("opção MQTT desconhecida \"%1\".").arg(option), true};
        if (!inline_) {
            if (i + 1 >= args.size())
                throw UsageError{QStringLiteral("%1 precisa de um valor.").arg(option)};
            // The next argument is taken as the value even when it starts with "--". "--user
            // --host" sets the user to "--host".
            value = args[++i];
        }
        // `check` runs right away, so an unreadable file or a bad number stops the command before
        // the database is opened.
        given.push_back({found, found->check(option, value)});
    }
    // With what is stored, before anything is created: a refused command leaves the data folder
    // as it was (root must not leave files of its own in an operator's folder).
    MqttSettings result = MqttSettingsStore::read(c.database()), before;
    applyOptions(result, given);
    // problem() looks at the whole combination, not at single values, which the check functions
    // have already seen.
    if (const QString problem = result.problem(); !problem.isEmpty())
        throw UsageError{problem + QLatin1Char('.')};
    changeDatabase(c, [&](ConfigRecord&, Database& db) {
        // The table is created first, so load finds it. `before` is filled here from what is
        // stored, not from the earlier read.
        MqttSettingsStore::createTable(db);
        result = MqttSettingsStore::load(db);
        before = result;
        applyOptions(result, given);
        // Checked again: another program may have changed the stored settings meanwhile.
        if (const QString problem = result.problem(); !problem.isEmpty())
            throw UsageError{problem + QLatin1Char('.')};
        MqttSettingsStore::save(db, result, false);
    });
    // mqttChanges builds the audit detail. An empty detail writes no audit row.
    audit(c, QStringLiteral("MQTT"), mqttChanges(before, result));
    showMqtt(result);
    return 0;
}

// The same on/off rule as the MQTT --commands check.
QString onOffValue(const QString& option, const QString& value) {
    if (value != QLatin1String("on") && value != QLatin1String("off"))
        throw UsageError{QStringLiteral("%1 recebe on ou off, não \"%2\".").arg(option, value)};
    return value;
}

// args[0] is "unidade", so the serial is args[1] and the ID is args[2].
int modbusUnit(const Context& c, const QStringList& args) {
    if (args.size() != 3)
        throw UsageError{QStringLiteral("use: modbus unidade SERIE ID."), true};
    // Only the serial part of the key is used. The IO "1" is there only so that pointKey can check
    // the serial.
    const auto key = RemoteConsent::pointKey(args[1], QStringLiteral("1"));
    if (!key)
        throw UsageError{QStringLiteral("número de série inválido \"%1\": use até sete "
                                        "algarismos, como 0000640.")
                             .arg(args[1])};
    // The ID must lie between kFirstUnit and kLastUnit; the usage text gives these as 1 and 247.
    const int unit = numberIn(QStringLiteral("ID"), args[2], kFirstUnit, kLastUnit);
    const QString serial = key->first;
    std::optional<int> before;
    QString holder;
    bool moved = false;
    // move returns false and names the current holder when another module already has the unit.
    // The unit the module had before is read in the same transaction.
    changeDatabase(c, [&](ConfigRecord&, Database& db) {
        before = ModbusUnitsStore::load(db).unitOf(serial);
        moved = ModbusUnitsStore::move(db, serial, unit, &holder);
    });
    // Refused after the transaction has ended; the message names the module that holds the unit.
    if (!moved)
        throw UsageError{QStringLiteral("a unidade %1 já é do módulo %2; dê antes outra unidade "
                                        "a ele.")
                             .arg(unit)
                             .arg(holder)};
    // A module that had no unit is audited as "nenhuma -> N", with the serial as the point.
    audit(c, QStringLiteral("unidade Modbus"),
          change(before ? QString::number(*before) : QStringLiteral("nenhuma"),
                 QString::number(unit)),
          serial);
    out(QStringLiteral("módulo %1 unidade-modbus: %2 (vale para um painel aberto em até 2 "
                       "segundos)")
            .arg(serial)
            .arg(unit));
    return 0;
}

int modbus(const Context& c, const QStringList& args) {
    // "unidade" is checked first, so it works as a sub-command and not as an option.
    if (!args.isEmpty() && args[0] == QLatin1String("unidade"))
        return modbusUnit(c, args);
    if (args.isEmpty())
        throw UsageError{
            QStringLiteral("\"modbus\" precisa de ao menos uma opção, como --ativo on.")};
    // Each value checked before the database is touched: a bad option changes nothing.
    std::vector<std::function<void(ModbusSettings&)>> given;
    for (int i = 0; i < args.size(); ++i) {
        QString option = args[i], value;
        // A word without "--" keeps an empty value and falls through to the unknown-option error
        // below.
        if (const int eq = option.indexOf(QLatin1Char('=')); option.startsWith("--") && eq > 0) {
            value = option.mid(eq + 1);
            option = option.left(eq);
        } else if (option.startsWith(QLatin1String("--"))) {
            if (i + 1 >= args.size())
                throw UsageError{QStringLiteral("%1 precisa de um valor.").arg(option)};
            value = args[++i];
        }
        if (option == QLatin1String("--ativo")) {
            const bool on = onOffValue(option, value) == QLatin1String("on");
            given.push_back([on](ModbusSettings& s) { s.enabled = on; });
        } else if (option == QLatin1String("--porta")) {
            const int port = numberIn(option, value, 1, 65535);
            given.push_back([port](ModbusSettings& s) { s.port = port; });
        } else if (option == QLatin1String("--endereco")) {
            if (!parseIPv4(value))
                throw UsageError{QStringLiteral("--endereco recebe um endereço IPv4, como 0.0.0.0 "
                                                "ou 127.0.0.1, não \"%1\".")
                                     .arg(value)};
            given.push_back([value](ModbusSettings& s) { s.address = value; });
        } else if (option == QLatin1String("--clientes")) {
            QString problem;
            // parseClientNetworks returns no value and fills `problem` when the list is refused.
            const auto networks = parseClientNetworks(value, &problem);
            if (!networks)
                throw UsageError{problem + QLatin1Char('.')};
            given.push_back([n = *networks](ModbusSettings& s) { s.clients = n; });
        } else if (option == QLatin1String("--escrita")) {
            const bool on = onOffValue(option, value) == QLatin1String("on");
            given.push_back([on](ModbusSettings& s) { s.writes = on; });
        } else if (option == QLatin1String("--max-conexoes")) {
            const int n = numberIn(option, value, 1, ModbusSettings::kMaxConnectionsLimit);
            given.push_back([n](ModbusSettings& s) { s.maxConnections = n; });
        } else if (option == QLatin1String("--float-invertido")) {
            const bool on = onOffValue(option, value) == QLatin1String("on");
            given.push_back([on](ModbusSettings& s) { s.swappedFloats = on; });
        } else
            throw UsageError{QStringLiteral("opção Modbus desconhecida \"%1\".").arg(option), true};
    }
    ModbusSettings before, result;
    ModbusUnits units;
    changeDatabase(c, [&](ConfigRecord&, Database& db) {
        ModbusSettingsStore::createTable(db);
        // Both copies start from what is stored; only `result` is changed, and `before` is used
        // for the audit.
        before = result = ModbusSettingsStore::load(db);
        for (const auto& set : given)
            set(result);
        ModbusSettingsStore::save(db, result, false);
        // The units are loaded in the same transaction, only so they can be shown below.
        units = ModbusUnitsStore::load(db);
    });
    audit(c, QStringLiteral("Modbus"), modbusChanges(before, result));
    showModbus(result, units);
    return 0;
}

// Exactly three words are required: "SERIE:IO", "remoto", then "on" or "off".
int ponto(const Context& c, const QStringList& args) {
    if (args.size() != 3 || args[1] != QLatin1String("remoto") ||
        (args[2] != QLatin1String("on") && args[2] != QLatin1String("off")))
        throw UsageError{QStringLiteral("use: ponto SERIE:IO remoto on|off."), true};
    const QStringList parts = args[0].split(QLatin1Char(':'));
    // The split must give exactly two parts, so "0000640" and "0000640:6:1" are refused.
    const auto key = parts.size() == 2 ? RemoteConsent::pointKey(parts[0], parts[1]) : std::nullopt;
    if (!key)
        throw UsageError{QStringLiteral("ponto inválido \"%1\": use o número de série e o I/O, "
                                        "como 0000640:6.")
                             .arg(args[0])};
    const bool allowed = args[2] == QLatin1String("on");
    bool before = false;
    changeDatabase(c, [&](ConfigRecord&, Database& db) {
        // Whether the point was allowed before the change, read in the same transaction.
        before = RemoteConsent::load(db).contains(*key);
        RemoteConsent::set(db, key->first, key->second, allowed);
    });
    audit(c, QStringLiteral("comando remoto permitido"), change(onOff(before), onOff(allowed)),
          auditPoint(key->first, key->second, {}));
    out(QStringLiteral("ponto %1:%2 comando-remoto: %3 (vale para um painel aberto em até 2 "
                       "segundos)")
            .arg(key->first, key->second, onOff(allowed)));
    return 0;
}

// A missing database is a usage error here, exit code 2 and not 1. A chain that fails verification
// gives exit code 3.
int auditoria(const Context& c, const QStringList& args) {
    if (args != QStringList{QStringLiteral("verificar")})
        throw UsageError{QStringLiteral("use: auditoria verificar."), true};
    if (!QFileInfo::exists(c.database()))
        throw UsageError{QStringLiteral("o banco de dados \"%1\" não existe.")
                             .arg(QDir::toNativeSeparators(c.database()))};
    const AuditCheck check = AuditTrail::verify(c.database());
    out(check.message);
    return check.ok ? 0 : 3;
}

struct Command {
    const char* name;
    int (*run)(const Context&, const QStringList&);
};
// run compares the first word that does not start with '-' against these names.
const Command kCommands[] = {
    {"show", show},     {"set", set},     {"mqtt", mqtt},
    {"modbus", modbus}, {"ponto", ponto}, {"auditoria", auditoria},
};

// Options are read only before the command; everything after the command goes to it unread, so a
// value starting with '-' can follow the command.
int run(QStringList args) {
    Context c;
    const QString env = qEnvironmentVariable("TELVARA_ROOT");
    // DataRoot::root() chooses the default folder. A set $TELVARA_ROOT counts as given, so
    // root's-home warnings depend on it.
    c.root = DataRoot::root();
    c.rootGiven = !env.isEmpty();
    while (!args.isEmpty() && args[0].startsWith(QLatin1Char('-'))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("-h") || option == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == QLatin1String("--version")) {
            out(QStringLiteral("telvara-config %1").arg(kVersion));
            return 0;
        }
        // Both "--root PASTA" and "--root=PASTA" work. section keeps everything after the first
        // '=', so "--root=/a=b" gives "/a=b".
        if (option == QLatin1String("--root") || option.startsWith(QLatin1String("--root="))) {
            const QString value = option.contains(QLatin1Char('='))
                                      ? option.section(QLatin1Char('='), 1)
                                  : args.isEmpty() ? QString()
                                                   : args.takeFirst();
            if (value.isEmpty())
                throw UsageError{QStringLiteral("--root precisa de uma pasta.")};
            // The folder must already exist; only what lies inside it can be created. It is stored
            // as an absolute path.
            if (!QFileInfo(value).isDir())
                throw UsageError{QStringLiteral("a pasta de dados \"%1\" não existe.").arg(value)};
            c.root = QFileInfo(value).absoluteFilePath();
            c.rootGiven = true;
            continue;
        }
        throw UsageError{QStringLiteral("opção desconhecida \"%1\".").arg(option), true};
    }
    if (args.isEmpty())
        throw UsageError{
            QStringLiteral("falta o comando: show, set, mqtt, modbus, ponto ou auditoria."), true};
    const QString name = args.takeFirst();
    for (const Command& command : kCommands)
        if (name == QLatin1String(command.name))
            return command.run(c, args);
    throw UsageError{
        QStringLiteral(
            "comando desconhecido \"%1\": use show, set, mqtt, modbus, ponto ou auditoria.")
            .arg(name),
        true};
}

} // namespace

// Arguments are decoded from the local 8-bit encoding. UsageError ends with exit code 2 and
// DatabaseError with exit code 1; any other exception is not caught here.
int main(int argc, char** argv) {
    setMessageProgram(QStringLiteral("telvara-config"));
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        return run(args);
    } catch (const UsageError& e) {
        writeMessage(MessageLevel::Error, e.message);
        if (e.showUsage) {
            // A blank line separates the message from the usage text; both go to stderr.
            std::fputs("\n", stderr);
            std::fputs(kUsage, stderr);
        }
        return 2;
    } catch (const DatabaseError& e) {
        writeMessage(MessageLevel::Error, e.message());
        return 1;
    }
}
