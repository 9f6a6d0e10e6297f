/*
 * Turns command-line arguments into a ParsedArgs that carries the SimOptions with the modules to
 * simulate, a help or version request, or an error message in Portuguese. parseSimArgs() walks the
 * arguments once. It accepts each value option as --name value or --name=value, checks its range
 * and collects module requests. Only after the loop does it turn the requests into model and
 * serial pairs: it numbers a --count run consecutively, or it fills in the lowest free serials.
 * Any error stops parsing at once and returns the message with the options gathered so far.
 * simHelpText() supplies the usage text.
 */
#include "SimOptions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

namespace telvara::modsim {

namespace {

// Serials have five decimal digits, so this is also the largest --count and the largest
// --stuck-output serial.
constexpr int kMaxSerial = 99999;

// Accepts a base-10 integer only inside [min, max], both ends included; text that does not parse
// yields nullopt, the same as an out-of-range value.
std::optional<long long> toInteger(const QString& s, long long min, long long max) {
    bool ok = false;
    const long long v = s.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

QString modelName(const SimModel* m) {
    return QString::fromLatin1(m->name.data(), m->name.size());
}

// Zero-pads to five digits, e.g. 14 becomes "00014"; longer numbers are left as they are.
QString serialText(long long n) {
    return QString::number(n).rightJustified(5, '0');
}

// The same rule the SimModule constructor enforces, 1 to 5 ASCII digits, checked here before
// padding.
bool validSerial(const QString& s) {
    if (s.isEmpty() || s.size() > 5)
        return false;
    for (QChar c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Four decimal numbers 0-255 with dots, as the socket layer takes them.
bool validIPv4(const QString& s) {
    const auto parts = s.split('.');
    if (parts.size() != 4)
        return false;
    for (const auto& p : parts)
        if (p.isEmpty() || p.size() > 3 ||
            !std::all_of(p.begin(), p.end(), [](QChar c) { return c >= '0' && c <= '9'; }) ||
            p.toInt() > 255)
            return false;
    return true;
}

// One module asked for by --module or --all, before serials are assigned.
struct Requested {
    const SimModel* model;
    QString serial; // empty: numbered automatically
};

} // namespace

// Describes the options that parseSimArgs() accepts; a change to an option's range or form needs
// the same change here.
QString simHelpText() {
    return QStringLiteral(
        "Uso: telvara-modsim [opções]\n"
        "\n"
        "Simula módulos de E/S VOLK para o painel Telvara. Cada módulo é um cliente TCP: envia\n"
        "seu quadro de estado num ritmo fixo, obedece aos quadros de comando com que o painel\n"
        "responde (ligar, desligar, todas as saídas, pulso medido pelo próprio módulo) e mostra\n"
        "o novo estado no quadro seguinte. Uma conexão perdida é refeita após 0,25 s, e depois\n"
        "o dobro a cada falha, até 5 s. Os módulos começam com todas as saídas em OFF.\n"
        "\n"
        "Opções:\n"
        "  --host HOST         endereço do painel (padrão 127.0.0.1)\n"
        "  --port PORTA        porta do painel (padrão 5000)\n"
        "  --module MODELO[:SÉRIE]\n"
        "                      acrescenta um módulo; pode repetir. MODELO é VOLK-Lira,\n"
        "                      VOLK-Orla, VOLK-Sela, VOLK-Tove, VOLK-Unda, VOLK-Vica ou lira,\n"
        "                      orla, sela, tove, unda, vica. SÉRIE tem até 5 dígitos; sem ela\n"
        "                      o módulo recebe o menor número de série ainda livre, de 00001\n"
        "  --all               um módulo de cada modelo\n"
        "  --count N           N módulos, alternando os modelos dados (os seis, se nenhum for\n"
        "                      dado), com números de série a partir do primeiro dado\n"
        "                      (padrão 00001)\n"
        "  --interval MS       tempo entre dois quadros de estado de um módulo (padrão 500);\n"
        "                      aceita frações: 0.2 são 5000 quadros por segundo\n"
        "  --inputs MODO       entradas de todos os módulos:\n"
        "                        static:BITS       fixas, '1' ON e '0' OFF, entrada 1 primeiro;\n"
        "                                          as que faltam ficam OFF (padrão: todas OFF)\n"
        "                        random:PERIODO_MS cada entrada sorteada a cada período\n"
        "                        toggle:PERIODO_MS a cada período a próxima entrada muda\n"
        "  --analog VALORES    entradas analógicas dos VOLK-Vica: v1,v2,v3,v4, valores brutos\n"
        "                      0-9999 (padrão 0,0,0,0), ou 'random' para um passeio aleatório,\n"
        "                      ou wave:PERIODO_S[:RUIDO] para uma onda lenta em torno do meio\n"
        "                      da escala, com ruído de até RUIDO (padrão 50) valores brutos\n"
        "  --duration S        para após S segundos e sai com 0 (padrão: até SIGINT ou\n"
        "                      SIGTERM, que também o encerram corretamente)\n"
        "  --seed N            semente das entradas e dos valores analógicos sorteados\n"
        "                      (padrão: ao acaso)\n"
        "  --connections N     cada módulo abre N conexões (1 a 100, padrão 1) e envia cada\n"
        "                      quadro de estado em todas, com seu único número de série;\n"
        "                      obedece aos comandos de qualquer uma. Quando uma se perde,\n"
        "                      todas são refeitas\n"
        "  --source ENDEREÇO   faz todas as conexões deste endereço IPv4 local, para que os\n"
        "                      módulos falem de endereços próprios (127.0.0.2, ...)\n"
        "                      (padrão: o sistema escolhe)\n"
        "  --fault FALHA       faz todos os módulos falharem de um modo, para testar um painel\n"
        "                      contra um módulo defeituoso antes do comissionamento:\n"
        "                        never-read       envia seus quadros mas nunca lê (com um\n"
        "                                         buffer de recepção pequeno): as respostas\n"
        "                                         do painel se acumulam na rede\n"
        "                        cut-frames       envia cada quadro em duas escritas: posições\n"
        "                                         0 a 12, e o resto meio intervalo depois\n"
        "                                         (no máximo 100 ms)\n"
        "                        garbage          envia bytes ao acaso em vez de quadros, nunca\n"
        "                                         '<', de modo que nenhum quadro começa, em\n"
        "                                         blocos de até 1024 bytes; descarta o que volta\n"
        "                        reconnect-storm  conecta, envia um quadro, fecha e conecta de\n"
        "                                         novo, sem parar (uma conexão recusada ainda\n"
        "                                         espera como acima)\n"
        "  --stuck-output SÉRIE:SAÍDA\n"
        "                      a saída SAÍDA (de 1) do módulo SÉRIE nunca muda: o módulo\n"
        "                      aceita os comandos e continua informando o estado antigo\n"
        "                      (pode ser repetido)\n"
        "  --garbage-rate BYTES_POR_S\n"
        "                      bytes por segundo em cada conexão com --fault garbage, de 1 a\n"
        "                      100000000 (padrão 100000)\n"
        "  --verbose           mostra cada quadro de comando recebido e o que ele fez (stderr)\n"
        "  --log-json          uma linha JSON na saída por quadro enviado (\"dir\":\"tx\") ou\n"
        "                      recebido (\"dir\":\"rx\"), com módulo, série, quadro e os estados\n"
        "                      enviados ou o resultado do comando\n"
        "  -h, --help          mostra este texto\n"
        "  --version           mostra a versão\n"
        "\n"
        "Os quadros de estado levam \"VOLKMOD\" nas posições 1-7. O tempo de pulso de um\n"
        "VOLK-Tove (02014) conta passos de 25 ms: 040 é um segundo.\n"
        "\n"
        "Saída: 0 num fim normal, 2 para argumentos inválidos.\n");
}

// Options may come in any order, and a later value of the same option replaces an earlier one. The
// exceptions are --module, --all and --stuck-output, which accumulate.
ParsedArgs parseSimArgs(const QStringList& args) {
    ParsedArgs r;
    SimOptions& o = r.options;
    std::vector<Requested> requested;
    std::optional<long long> count;
    // fail stores the message and returns a copy of r, so every early return carries the error.
    const auto fail = [&r](const QString& message) {
        r.error = message;
        return r;
    };

    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool hasValue = false;
        // Only names that start with "--" are split at their first '='. For example, "--port=5001"
        // gives name "--port" and value "5001", while "-h=x" stays one unknown name.
        if (const auto eq = name.indexOf('='); name.startsWith("--") && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        // Without an inline value, the next argument is taken as the value whatever it looks like,
        // so "--host --port" sets the host to "--port".
        const auto takeValue = [&]() -> std::optional<QString> {
            if (hasValue)
                return value;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        const bool flag = name == "--help" || name == "-h" || name == "--version" ||
                          name == "--all" || name == "--verbose" || name == "--log-json";
        // Flags reject an inline value such as "--all=1" instead of ignoring it.
        if (flag && hasValue)
            return fail(name + " não recebe valor");
        if (name == "--help" || name == "-h") {
            r.help = true;
            continue;
        }
        if (name == "--version") {
            r.version = true;
            continue;
        }
        // --all appends one request per model and can be repeated or mixed with --module; serials
        // are assigned after the loop.
        if (name == "--all") {
            for (const auto& m : allSimModels())
                requested.push_back({&m, {}});
            continue;
        }
        if (name == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (name == "--log-json") {
            o.logJson = true;
            continue;
        }
        static const QStringList kValueOptions{
            "--host",         "--port",        "--module",   "--count", "--interval",
            "--inputs",       "--analog",      "--duration", "--seed",  "--fault",
            "--garbage-rate", "--connections", "--source"};
        // --stuck-output also takes a value although it is not in the list. Any other name is
        // rejected, with wording that depends on whether it looks like an option.
        if (!kValueOptions.contains(name) && name != "--stuck-output")
            return fail(
                (name.startsWith("--") ? "opção desconhecida \"" : "argumento desconhecido \"") +
                name + '"');
        const auto v = takeValue();
        if (!v)
            return fail(name + " precisa de um valor");
        if (name == "--host") {
            // "--host=" yields an empty value, which takeValue() lets through, so it is refused
            // here.
            if (v->isEmpty())
                return fail("--host precisa de um valor");
            o.host = v->toStdString();
        } else if (name == "--port") {
            const auto n = toInteger(*v, 1, 65535);
            if (!n)
                return fail("--port vai de 1 a 65535: " + *v);
            o.port = static_cast<std::uint16_t>(*n);
        } else if (name == "--module") {
            // MODEL[:SERIAL]: "tove:14" gives the model found under "tove" with serial "00014",
            // and a second colon is refused.
            const auto parts = v->split(':');
            const auto* m = findSimModel(parts[0].toStdString());
            if (!m)
                return fail("modelo desconhecido " + parts[0]);
            if (parts.size() > 2 || (parts.size() == 2 && !validSerial(parts[1])))
                return fail("número de série de 1 a 5 dígitos: " + *v);
            requested.push_back({m, parts.size() == 2 ? parts[1].rightJustified(5, '0') : ""});
        } else if (name == "--count") {
            count = toInteger(*v, 1, kMaxSerial);
            if (!count)
                return fail("--count vai de 1 a 99999: " + *v);
        } else if (name == "--interval") {
            bool ok = false;
            const double ms = v->toDouble(&ok);
            if (!ok || !std::isfinite(ms) || ms <= 0 || ms > 3600 * 1000)
                return fail("--interval é um número positivo de milissegundos: " + *v);
            o.intervalMs = ms;
        } else if (name == "--inputs") {
            const auto colon = v->indexOf(':');
            const QString kind = v->left(colon);
            const QString arg = colon < 0 ? QString() : v->mid(colon + 1);
            // static needs its colon, and "static:" with no bits is accepted, leaving every input
            // OFF. The periods of random and toggle run from 1 to 3600000 ms.
            if (kind == "static" && colon > 0 &&
                std::all_of(arg.begin(), arg.end(), [](QChar c) { return c == '0' || c == '1'; })) {
                o.inputs = {InputMode::Kind::Static, arg, 0};
            } else if ((kind == "random" || kind == "toggle") && toInteger(arg, 1, 3600 * 1000)) {
                o.inputs = {kind == "random" ? InputMode::Kind::Random : InputMode::Kind::Toggle,
                            {},
                            static_cast<int>(arg.toInt())};
            } else {
                return fail("--inputs é static:BITS, random:PERIODO_MS ou toggle:PERIODO_MS: " +
                            *v);
            }
        } else if (name == "--analog") {
            if (*v == "random") {
                o.analog.random = true;
            } else if (v->startsWith("wave:")) {
                const auto parts = v->mid(5).split(':');
                const auto period = toInteger(parts[0].trimmed(), 1, 86'400);
                const auto noise = parts.size() > 1 ? toInteger(parts[1].trimmed(), 0, 5000)
                                                    : std::optional<long long>(50);
                if (!period || !noise || parts.size() > 2)
                    return fail("--analog wave é wave:PERIODO_S ou wave:PERIODO_S:RUIDO: " + *v);
                o.analog.random = false;
                o.analog.wavePeriodMs = static_cast<int>(*period * 1000);
                o.analog.noise = static_cast<int>(*noise);
            } else {
                // Each value is trimmed, so "1, 2, 3, 4" is accepted; exactly four are required.
                const auto parts = v->split(',');
                if (parts.size() != 4)
                    return fail("--analog precisa de quatro valores v1,v2,v3,v4 ou 'random': " +
                                *v);
                for (int k = 0; k < 4; ++k) {
                    const auto n = toInteger(parts[k].trimmed(), 0, 9999);
                    if (!n)
                        return fail("valores analógicos vão de 0 a 9999: " + parts[k]);
                    o.analog.values[static_cast<std::size_t>(k)] = static_cast<int>(*n);
                }
                o.analog.random = false;
            }
        } else if (name == "--duration") {
            bool ok = false;
            const double s = v->toDouble(&ok);
            // Positive seconds up to 1e7, fractions allowed.
            if (!ok || s <= 0 || s > 1e7)
                return fail("--duration é um número positivo de segundos: " + *v);
            o.durationS = s;
        } else if (name == "--seed") {
            const auto n = toInteger(*v, 0, 0xFFFFFFFFLL);
            if (!n)
                return fail("--seed vai de 0 a 4294967295: " + *v);
            o.seed = static_cast<std::uint32_t>(*n);
            // seedGiven tells an explicit seed of 0 apart from no seed at all.
            o.seedGiven = true;
        } else if (name == "--fault") {
            static const std::pair<const char*, SimFault> kFaults[] = {
                {"never-read", SimFault::NeverRead},
                {"cut-frames", SimFault::CutFrames},
                {"garbage", SimFault::Garbage},
                {"reconnect-storm", SimFault::ReconnectStorm},
            };
            // Fault names must match exactly, with no case folding.
            const auto f = std::find_if(std::begin(kFaults), std::end(kFaults),
                                        [&](const auto& k) { return *v == k.first; });
            if (f == std::end(kFaults))
                return fail("--fault é never-read, cut-frames, garbage ou reconnect-storm: " + *v);
            o.fault = f->second;
        } else if (name == "--garbage-rate") {
            const auto n = toInteger(*v, 1, 100000000);
            if (!n)
                return fail("--garbage-rate vai de 1 a 100000000 bytes por segundo: " + *v);
            o.garbageBytesPerSecond = static_cast<int>(*n);
        } else if (name == "--connections") {
            const auto n = toInteger(*v, 1, 100);
            if (!n)
                return fail("--connections vai de 1 a 100: " + *v);
            o.connectionsPerModule = static_cast<int>(*n);
        } else if (name == "--source") {
            if (!validIPv4(*v))
                return fail("--source é um endereço IPv4, como 127.0.0.2: " + *v);
            o.sourceAddress = v->toStdString();
        } else if (name == "--stuck-output") {
            const QStringList parts = v->split(':');
            // SERIAL:OUTPUT, e.g. "14:2" is stored as serial "00014" and output 2, still counted
            // from 1. Serial 0 is accepted and becomes "00000".
            const auto serial =
                parts.size() == 2 ? toInteger(parts[0], 0, kMaxSerial) : std::nullopt;
            const auto output = parts.size() == 2 ? toInteger(parts[1], 1, 8) : std::nullopt;
            if (!serial || !output)
                return fail("--stuck-output é SÉRIE:SAÍDA, como 00014:2: " + *v);
            o.stuckOutputs.push_back({serialText(*serial), static_cast<int>(*output)});
        }
    }
    // Help and version end parsing without requiring any module. An invalid argument anywhere
    // still fails first, because errors return from inside the loop.
    if (r.help || r.version)
        return r;

    // With --count, the requests only supply the model cycle and the first serial: models repeat
    // in request order and serials are consecutive. For example, --module lira:10 --module orla
    // --count 3 gives lira 00010, orla 00011, lira 00012. Explicit serials after the first are
    // ignored, and no requests means every model from allSimModels().
    if (count) {
        if (requested.empty())
            for (const auto& m : allSimModels())
                requested.push_back({&m, {}});
        long long first = 1;
        for (const auto& q : requested)
            if (!q.serial.isEmpty()) {
                first = q.serial.toLongLong();
                break;
            }
        // For example, a first serial of 99990 with --count 20 would reach 100009 and is refused.
        if (first + *count - 1 > kMaxSerial)
            return fail("os números de série passariam de 99999");
        for (long long k = 0; k < *count; ++k)
            o.modules.push_back({requested[static_cast<std::size_t>(k) % requested.size()].model,
                                 serialText(first + k)});
        return r;
    }

    if (requested.empty())
        return fail("nenhum módulo dado (use --module, --all ou --count)");
    // Explicit serials are reserved first, so automatic numbers skip them wherever they appear:
    // --module lira --module orla:1 gives lira 00002 and orla 00001.
    std::set<QString> used;
    for (const auto& q : requested)
        if (!q.serial.isEmpty())
            used.insert(q.serial);
    // next is not reset between requests, so each search resumes where the previous one stopped.
    long long next = 1;
    std::set<std::pair<const SimModel*, QString>> seen;
    for (const auto& q : requested) {
        QString serial = q.serial;
        if (serial.isEmpty()) {
            while (used.count(serialText(next)))
                ++next;
            // The while loop stops at 100000 at the latest, since a six-digit text is never among
            // the reserved serials.
            if (next > kMaxSerial)
                return fail("não há mais números de série livres");
            serial = serialText(next);
            used.insert(serial);
        }
        // A duplicate is only the same model with the same serial; two models may share a serial.
        // Automatic serials are always unused, so duplicates come from explicit ones, e.g. lira:5
        // and lira:00005.
        if (!seen.insert({q.model, serial}).second)
            return fail("módulo " + modelName(q.model) + ":" + serial + " dado duas vezes");
        o.modules.push_back({q.model, serial});
    }
    return r;
}

} // namespace telvara::modsim
