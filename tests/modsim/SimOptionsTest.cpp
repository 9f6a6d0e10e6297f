/*
 * Checks how parseSimArgs turns command-line lists into SimOptions, and that simHelpText names
 * every option. Each case feeds a QStringList to parseSimArgs and then checks either the parsed
 * fields or that the returned error is non-empty or starts with a given text. Module lists are
 * turned into one "shortName:serial" string so that a whole list compares in a single assertion.
 * Only successful parses reach the field checks.
 */
#include "SimOptions.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace telvara::modsim;

namespace {

// Builds shortName from its data pointer and size, so it needs no terminating zero. It
// dereferences each module's model, so it is only called when the parse succeeded.
QString modules(const SimOptions& o) {
    QStringList parts;
    for (const auto& m : o.modules)
        parts << QString::fromLatin1(m.model->shortName.data(), m.model->shortName.size()) + ":" +
                     m.serial;
    return parts.join(' ');
}

struct ModulesCase {
    QStringList args;
    QString expected; // "model:serial ...", or the start of the error
    // When set, expected is only a prefix of the error, matched with startsWith, so any detail
    // after it in the message is ignored.
    bool error = false;
};

TEST(SimOptions, ModuleLists) {
    // Expected serials show the numbering rules: a given serial is padded to five digits, and a
    // module without one takes the next number after the previous module, so "orla:1
    // --module=lira" gives lira:00002. --count repeats the list: orla:10 and vica with count 3
    // give orla:00010 vica:00011 orla:00012. With no modules it cycles the six models, so the
    // seventh is lira again.
    const ModulesCase cases[] = {
        {{"--module", "VOLK-Orla"}, "orla:00001"},
        {{"--module", "orla:7", "--module", "TOVE"}, "orla:00007 tove:00001"},
        {{"--module", "orla:1", "--module=lira"}, "orla:00001 lira:00002"},
        {{"--all"}, "lira:00001 orla:00002 sela:00003 tove:00004 unda:00005 vica:00006"},
        {{"--module", "orla:10", "--module", "vica", "--count", "3"},
         "orla:00010 vica:00011 orla:00012"},
        {{"--count", "7"},
         "lira:00001 orla:00002 sela:00003 tove:00004 unda:00005 vica:00006 lira:00007"},
        {{}, "nenhum módulo dado", true},
        {{"--module", "volk-xyz"}, "modelo desconhecido", true},
        {{"--module", "orla:123456"}, "número de série", true},
        {{"--module", "orla:1", "--module", "orla:00001"},
         "módulo VOLK-Orla:00001 dado duas vezes",
         true},
        {{"--module", "orla:99999", "--count", "2"}, "os números de série passariam", true},
    };
    for (const auto& c : cases) {
        // Puts the argument line on every failure from this iteration, since the case table itself
        // has no names.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = parseSimArgs(c.args);
        if (c.error) {
            EXPECT_TRUE(r.error.startsWith(c.expected)) << r.error.toStdString();
        } else {
            // The error is compared first so that a failed parse shows its message rather than an
            // empty module list.
            EXPECT_EQ(QString(), r.error);
            EXPECT_EQ(c.expected, modules(r.options));
        }
    }
}

TEST(SimOptions, ValuesAndTheirErrors) {
    // Both "--opt value" and "--opt=value" spellings appear in one call.
    auto r = parseSimArgs({"--host", "10.0.0.5", "--port=5001", "--all", "--interval", "20",
                           "--inputs", "toggle:300", "--analog", "1,2,3,9999", "--duration", "2.5",
                           "--seed", "7", "--verbose", "--log-json"});
    ASSERT_EQ(QString(), r.error);
    const SimOptions& o = r.options;
    EXPECT_EQ("10.0.0.5", o.host);
    EXPECT_EQ(5001, o.port);
    EXPECT_EQ(20, o.intervalMs);
    EXPECT_EQ(InputMode::Kind::Toggle, o.inputs.kind);
    EXPECT_EQ(300, o.inputs.periodMs);
    // --analog takes exactly four comma-separated values. The bad list shows that three values, or
    // a value of 10000, are refused.
    EXPECT_EQ((std::array<int, 4>{1, 2, 3, 9999}), o.analog.values);
    EXPECT_FALSE(o.analog.random);
    EXPECT_DOUBLE_EQ(2.5, o.durationS);
    EXPECT_TRUE(o.seedGiven);
    EXPECT_EQ(7u, o.seed);
    EXPECT_TRUE(o.verbose && o.logJson);

    // Options that were not given keep these defaults: no fault, one connection per module and no
    // source address.
    EXPECT_EQ(SimFault::None, o.fault);
    EXPECT_EQ(1, o.connectionsPerModule);
    EXPECT_EQ("", o.sourceAddress);

    r = parseSimArgs({"--all", "--inputs", "static:101", "--analog", "random"});
    EXPECT_EQ("101", r.options.inputs.bits);
    EXPECT_TRUE(r.options.analog.random);
    r = parseSimArgs({"--all", "--interval", "0.2", "--garbage-rate=5000", "--connections", "100",
                      "--source", "127.0.0.2"});
    ASSERT_EQ(QString(), r.error);
    // The interval is a fractional millisecond count, so 0.2 stays 0.2.
    EXPECT_DOUBLE_EQ(0.2, r.options.intervalMs);
    EXPECT_EQ(5000, r.options.garbageBytesPerSecond);
    EXPECT_EQ(100, r.options.connectionsPerModule);
    EXPECT_EQ("127.0.0.2", r.options.sourceAddress);
    const std::pair<const char*, SimFault> faults[] = {
        {"never-read", SimFault::NeverRead},
        {"cut-frames", SimFault::CutFrames},
        {"garbage", SimFault::Garbage},
        {"reconnect-storm", SimFault::ReconnectStorm},
    };
    // Fault names must match in lower case exactly, since "Garbage" is in the bad list.
    for (const auto& [name, fault] : faults)
        EXPECT_EQ(fault, parseSimArgs({"--all", "--fault", name}).options.fault) << name;
    EXPECT_TRUE(parseSimArgs({"--help"}).help);
    const auto stuck =
        parseSimArgs({"--all", "--stuck-output", "3:2", "--stuck-output=00004:8"}).options;
    // The module serial is padded to five digits, so "3:2" becomes {"00003", 2}. The bad list
    // refuses outputs 0 and 9 and a missing output number.
    EXPECT_EQ(stuck.stuckOutputs,
              (std::vector<std::pair<QString, int>>{{"00003", 2}, {"00004", 8}}));

    // Each list here must only produce a non-empty error. The wording of the message is not
    // checked.
    const QStringList bad[] = {
        {"--all", "--port", "0"},
        {"--all", "--port", "65536"},
        {"--all", "--interval", "0"},
        {"--all", "--interval", "-0.5"},
        {"--all", "--interval", "inf"},
        {"--all", "--interval", "nan"},
        {"--all", "--inputs", "static:102"},
        {"--all", "--inputs", "random"},
        {"--all", "--inputs", "blink:5"},
        {"--all", "--analog", "1,2,3"},
        {"--all", "--analog", "1,2,3,10000"},
        {"--all", "--duration", "-1"},
        {"--all", "--seed", "x"},
        {"--all", "--fault", "slow"},
        {"--all", "--fault", "Garbage"},
        {"--all", "--fault"},
        {"--all", "--garbage-rate", "0"},
        {"--all", "--garbage-rate", "100000001"},
        {"--all", "--connections", "0"},
        {"--all", "--connections", "101"},
        {"--all", "--source", "localhost"},
        {"--all", "--source", "127.0.0.256"},
        {"--all", "--source", "127.0.0"},
        {"--all", "--source", "127.0.0.1.1"},
        {"--all", "--source", "::1"},
        {"--all", "--bogus"},
        {"--all", "stray"},
        {"--all", "--port"},
        {"--all=yes"},
        {"--all", "--stuck-output", "14"},
        {"--all", "--stuck-output", "14:0"},
        {"--all", "--stuck-output", "14:9"},
        {"--all", "--stuck-output", "x:1"},
    };
    for (const auto& args : bad)
        EXPECT_FALSE(parseSimArgs(args).error.isEmpty()) << args.join(' ').toStdString();
}

TEST(SimOptions, HelpNamesEveryOption) {
    const QString help = simHelpText();
    for (const char* option :
         {"--host",    "--port",     "--module",   "--all",   "--count",         "--interval",
          "--inputs",  "--analog",   "--duration", "--seed",  "--connections",   "--source",
          "--fault",   "never-read", "cut-frames", "garbage", "reconnect-storm", "--garbage-rate",
          "--verbose", "--log-json", "--help"})
        EXPECT_TRUE(help.contains(option)) << option;
}

// The slow wave for living trends: its period in seconds and, optionally, its noise.
TEST(SimOptions, AnalogWaveTakesPeriodAndNoise) {
    const struct {
        const char* arg;
        // -1 in both fields marks an argument that must be refused. An omitted noise defaults to
        // 50, and the period is given in seconds but stored in ms, so wave:5:400 gives 5000 and
        // 400.
        int periodMs, noise; // -1: refused
    } cases[] = {
        {"wave:60", 60'000, 50}, {"wave:600:0", 600'000, 0}, {"wave:5:400", 5000, 400},
        {"wave:0", -1, -1},      {"wave:", -1, -1},          {"wave:60:-1", -1, -1},
        {"wave:60:5:1", -1, -1}, {"wave:x", -1, -1},
    };
    for (const auto& c : cases) {
        const auto r = parseSimArgs({"--all", "--analog", c.arg});
        if (c.periodMs < 0) {
            EXPECT_NE(QString(), r.error) << c.arg;
            continue;
        }
        // ASSERT stops this test at the first accepted argument that fails, so the field checks
        // never read options from a failed parse.
        ASSERT_EQ(QString(), r.error) << c.arg;
        EXPECT_EQ(c.periodMs, r.options.analog.wavePeriodMs) << c.arg;
        EXPECT_EQ(c.noise, r.options.analog.noise) << c.arg;
        EXPECT_FALSE(r.options.analog.random) << c.arg;
    }
}

} // namespace
