/*
 * Drives AlarmEngine with scripted readings, timer ticks, acknowledgements and module silence to
 * pin down its alarm rules. The parameterised cases replay Steps for point TQ1, with limits 10 and
 * 90, through run. After each step, run drains the event descriptions and the ids of changed
 * records. At the end it records the state and kind text of each listed alarm. Separate tests
 * cover the acknowledgement event, row marks and the pop-up announcement, return-to-normal events,
 * the five-second sound repeat, and alarms restored from storage.
 */
#include "alarms/AlarmEngine.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

namespace telvara {
namespace {

// A fixed base time; every t in the cases is a whole number of seconds after it.
const QDateTime kStart(QDate(2026, 3, 2), QTime(8, 0, 0));

// One thing that happens to the alarms of point "TQ1" (limits 10 and 90) at `t` seconds.
struct Step {
    // Silent and Heard have no helper and are written as brace-initialised Steps in the cases; run
    // reads v only for Value.
    enum Op { Value, Tick, Ack, Silent, Heard } op;
    qint64 t;
    double v = 0;
};
Step value(qint64 t, double v) {
    return {Step::Value, t, v};
}
Step tick(qint64 t) {
    return {Step::Tick, t};
}
Step ack(qint64 t) {
    return {Step::Ack, t};
}

struct Outcome {
    QStringList states;  // listed alarms, newest first
    QStringList events;  // Descricao of the events handed over
    QStringList kinds{}; // of the listed alarms, newest first; unchecked when empty
    // Counted in run as distinct ids, so a record changed by several steps counts once.
    int records = -1;    // records handed to the store, counted once each; unchecked when -1
};

Outcome run(const std::vector<Step>& steps, ChannelOptions options = {}) {
    AlarmEngine e;
    // The options go to serial "0000123" and IO "6", the same pair every Value step reads, so
    // deadband and on-delay apply to TQ1.
    e.setOptions(QStringLiteral("0000123"), QStringLiteral("6"), options);
    Outcome out;
    std::set<qint64> stored;
    for (const Step& s : steps) {
        const QDateTime at = kStart.addSecs(s.t);
        switch (s.op) {
        case Step::Value:
            e.reading(AnalogReading{QStringLiteral("0000123"), QStringLiteral("10.0.0.7"),
                                    QStringLiteral("6"), QStringLiteral("TQ1"), s.v, 10, 90, at});
            break;
        case Step::Tick:
            e.tick(at);
            break;
        case Step::Ack:
            e.acknowledgeAll(QStringLiteral("operador"), at);
            break;
        case Step::Silent:
        case Step::Heard:
            e.moduleSeen(QStringLiteral("0000123"), QStringLiteral("10.0.0.7"),
                         s.op == Step::Silent, at);
            break;
        }
        // Events and changed records are drained after every step, so each is collected whenever
        // the engine queues it.
        for (const PendingEvent& ev : e.takeEvents())
            out.events << ev.Descricao_evento;
        for (const AlarmRecord& a : e.takeChanged())
            stored.insert(a.id);
    }
    // The list is read once, after the last step.
    for (const AlarmRecord& a : e.listed()) {
        out.states << alarmStateText(a);
        out.kinds << alarmKindText(a.kind);
    }
    out.records = static_cast<int>(stored.size());
    return out;
}

// n excursions, one every `period` seconds from t0, each back to normal halfway.
std::vector<Step> excursions(int n, qint64 period, qint64 t0 = 0) {
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i) {
        // Example: excursions(5, 15) raises at 0, 15, 30, 45 and 60, so the fifth raise is exactly
        // 60 s after the first. period / 2 truncates, so an odd period returns just before its
        // midpoint.
        steps.push_back(value(t0 + i * period, 95));
        steps.push_back(value(t0 + i * period + period / 2, 50));
    }
    return steps;
}

// Lets a case join hand-written steps and excursions; a is taken by value, so neither operand
// changes.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The texts alarmStateText gives for each state; the expected lists compare them as strings.
const QString kActive = QStringLiteral("ativo, não reconhecido");
const QString kActiveAck = QStringLiteral("ativo, reconhecido");
const QString kReturned = QStringLiteral("normalizado, não reconhecido");
const QString kChatter = QStringLiteral("oscilando");
const QString kOscillated = QStringLiteral("normalizado, não reconhecido (oscilou)");

struct Case {
    const char* name;
    std::vector<Step> steps;
    ChannelOptions options;
    Outcome expected;
};

// gtest prints a failing parameter with PrintTo; the name alone keeps the output readable.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class AlarmRules : public testing::TestWithParam<Case> {};

TEST_P(AlarmRules, ListAndEventsFollowTheValues) {
    const Case& c = GetParam();
    const Outcome got = run(c.steps, c.options);
    EXPECT_EQ(c.expected.states, got.states);
    EXPECT_EQ(c.expected.events, got.events);
    // An empty kinds and a records of -1 are Outcome's defaults, meaning the case does not check
    // them.
    if (!c.expected.kinds.isEmpty()) {
        EXPECT_EQ(c.expected.kinds, got.kinds);
    }
    if (c.expected.records >= 0) {
        EXPECT_EQ(c.expected.records, got.records);
    }
}

// The cases give ChannelOptions as deadband then on-delay in seconds. With {4, 0} and a high limit
// of 90, 87 stays active while 86 = 90 - 4 returns. On the low side with {5, 0}, the value must
// reach 15 = 10 + 5. With {0, 10}, 95 held for 9 s raises nothing, but at 10 s it raises. In the
// oscillation cases the fifth raise within 59 s oscillates, and 60 s does not. After excursions(5,
// 10) the last return is at 45 s, so tick(104) is still oscillating and tick(105) lets it go.
const Case kCases[] = {
    {"normal values raise nothing", {value(0, 50), value(1, 90), value(2, 10)}, {}, {{}, {}}},
    {"above the high limit", {value(0, 50), value(1, 95)}, {}, {{kActive}, {}, {"alto"}}},
    {"below the low limit", {value(0, 5)}, {}, {{kActive}, {}, {"baixo"}}},
    {"back inside, not acknowledged", {value(0, 95), value(1, 50)}, {}, {{kReturned}, {}}},
    {"acknowledged while active", {value(0, 95), ack(1)}, {}, {{kActiveAck}, {"RECONHECIDO"}}},
    {"acknowledged, then back: leaves the list",
     {value(0, 95), ack(1), value(2, 50)},
     {},
     {{}, {"RECONHECIDO"}, {}, 1}},
    {"back, then acknowledged: leaves the list",
     {value(0, 95), value(1, 50), ack(2)},
     {},
     {{}, {"RECONHECIDO"}, {}, 1}},
    {"a second acknowledgement records nothing",
     {value(0, 95), ack(1), ack(2)},
     {},
     {{kActiveAck}, {"RECONHECIDO"}}},
    {"each excursion is its own alarm",
     {value(0, 95), value(10, 50), value(20, 5)},
     {},
     {{kActive, kReturned}, {}, {"baixo", "alto"}}},
    {"within the deadband it stays active", {value(0, 95), value(1, 87)}, {4, 0}, {{kActive}, {}}},
    {"back by the deadband it returns", {value(0, 95), value(1, 86)}, {4, 0}, {{kReturned}, {}}},
    {"deadband on the low side",
     {value(0, 5), value(1, 14), value(2, 15)},
     {5, 0},
     {{kReturned}, {}}},
    {"low side: inside the limit, short of the deadband, stays active",
     {value(0, 5), value(1, 14)},
     {5, 0},
     {{kActive}, {}}},
    {"low side: below the limit minus the deadband is no return",
     {value(0, 2), value(1, 6)},
     {5, 0},
     {{kActive}, {}}},
    {"on-delay not yet run out", {value(0, 95), value(9, 95)}, {0, 10}, {{}, {}}},
    {"on-delay run out by a value", {value(0, 95), value(10, 95)}, {0, 10}, {{kActive}, {}}},
    {"on-delay run out by the timer", {value(0, 95), tick(10)}, {0, 10}, {{kActive}, {}}},
    {"a dip inside starts the on-delay over",
     {value(0, 95), value(5, 50), value(8, 95), tick(15), value(17, 95)},
     {0, 10},
     {{}, {}}},
    {"four excursions in a minute do not oscillate",
     excursions(4, 10),
     {},
     {{kReturned, kReturned, kReturned, kReturned}, {}}},
    {"the fifth excursion in a minute oscillates, said once",
     excursions(5, 10),
     {},
     {{kChatter, kReturned, kReturned, kReturned, kReturned}, {"OSCILANDO"}, {}, 5}},
    {"a value sitting on the limit floods nothing",
     excursions(60, 2),
     {},
     {{kChatter, kReturned, kReturned, kReturned, kReturned}, {"OSCILANDO"}, {}, 5}},
    {"five raises with the first and the fifth exactly 60 s apart do not oscillate",
     excursions(5, 15),
     {},
     {{kReturned, kReturned, kReturned, kReturned, kReturned}, {}}},
    {"the fifth raise 59 s after the first oscillates",
     std::vector<Step>{value(0, 95), value(1, 50)} + excursions(4, 14, 17),
     {},
     {{kChatter, kReturned, kReturned, kReturned, kReturned}, {"OSCILANDO"}}},
    {"five excursions spread over more than a minute do not oscillate",
     excursions(5, 16),
     {},
     {{kReturned, kReturned, kReturned, kReturned, kReturned}, {}}},
    {"oscillating stays until normal for a minute",
     excursions(5, 10) + std::vector<Step>{tick(104)},
     {},
     {{kChatter, kReturned, kReturned, kReturned, kReturned}, {"OSCILANDO"}}},
    {"normal for a minute lets it go, marked",
     excursions(5, 10) + std::vector<Step>{tick(105)},
     {},
     {{kOscillated, kReturned, kReturned, kReturned, kReturned}, {"OSCILANDO"}}},
    {"let go, it raises again normally",
     excursions(5, 10) + std::vector<Step>{tick(105), value(106, 95)},
     {},
     {{kActive, kOscillated, kReturned, kReturned, kReturned, kReturned}, {"OSCILANDO"}}},
    {"a silent module", {{Step::Silent, 0}}, {}, {{kActive}, {}, {"comunicação"}}},
    {"a silent module heard again", {{Step::Silent, 0}, {Step::Heard, 8}}, {}, {{kReturned}, {}}},
    {"a module heard all along", {{Step::Heard, 0}, {Step::Heard, 8}}, {}, {{}, {}}},
};

// Test names allow only letters, digits and underscores, so every other character of a case name
// becomes '_'.
INSTANTIATE_TEST_SUITE_P(Cases, AlarmRules, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(AlarmRules, AcknowledgementEventNamesThePointAndItsModule) {
    AlarmEngine e;
    e.reading({QStringLiteral("0000123"), QStringLiteral("10.0.0.7"), QStringLiteral("6"),
               QStringLiteral("TQ1"), 95, 10, 90, kStart});
    // With one active alarm, acknowledgeAll is expected to report exactly one acknowledged.
    ASSERT_EQ(1, e.acknowledgeAll(QStringLiteral("maria"), kStart.addSecs(3)));
    const auto events = e.takeEvents();
    ASSERT_EQ(1u, events.size());
    // The event names the point and its module; the operator's name and the time are checked on
    // the record below.
    EXPECT_EQ(
        (PendingEvent{"Alarme", "RECONHECIDO", "10.0.0.7", "0000123", "Reconhecido", "TQ1", "6"}),
        events[0]);
    const AlarmRecord a = e.listed().at(0);
    EXPECT_EQ("maria", a.ackBy);
    EXPECT_EQ(kStart.addSecs(3), a.ackAt);
    // The record keeps the reading that raised it (95) and the limit it crossed (90).
    EXPECT_EQ(95, a.valueRaised);
    EXPECT_EQ(90, a.limit);
}

// What each reading of channel 1 (limits 10 and 90 unless said) makes of its row and the pop-up.
TEST(AlarmRules, RowMarksAndThePopUpFollowTheRules) {
    struct Case {
        const char* name;
        std::vector<double> values; // one a second
        ChannelOptions options;
        QString marks;        // per reading: A (alarm), C (clear), - (nothing)
        QString announcement; // after the last reading
        int alMin = 10, alMax = 90;
    };
    // Both limits are exclusive: 10 and 90 themselves clear the row. A limit of 0 is off. When
    // both hold, as 70 with limits 80 and 60, the high text wins. With deadband 5, 88 lies within
    // 90 - 5 and gives no mark, while 85 clears. With an on-delay of 3, the reading at 3 s is the
    // first alarm.
    const std::vector<Case> cases{
        {"inside", {50}, {}, "C", ""},
        {"on the low limit", {10}, {}, "C", ""},
        {"below the low limit", {9}, {}, "A", "Alarme baixo em TQ1 ! "},
        {"on the high limit", {90}, {}, "C", ""},
        {"above the high limit", {91}, {}, "A", "Alarme alto em TQ1 ! "},
        {"a limit of 0 is off", {-5}, {}, "C", "", 0, 90},
        {"both hold: the high text wins", {70}, {}, "A", "Alarme alto em TQ1 ! ", 80, 60},
        {"still out: announced again", {95, 95}, {}, "AA", "Alarme alto em TQ1 ! "},
        {"within the deadband: neither", {95, 88}, {5, 0}, "A-", ""},
        {"back past the deadband", {95, 85}, {5, 0}, "AC", ""},
        {"on-delay running: clear", {95, 95}, {0, 3}, "CC", ""},
        {"on-delay run out", {95, 95, 95, 95}, {0, 3}, "CCCA", "Alarme alto em TQ1 ! "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlarmEngine e;
        e.setOptions(QStringLiteral("0000123"), QStringLiteral("6"), c.options);
        QString marks;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // The last field is the channel number, 1 for every case here.
            e.reading({QStringLiteral("0000123"), QStringLiteral("10.0.0.7"), QStringLiteral("6"),
                       QStringLiteral("TQ1"), c.values[i], c.alMin, c.alMax,
                       kStart.addSecs(static_cast<qint64>(i)), 1});
            const auto m = e.takeMarks();
            // Only the last mark a reading produced is kept; a reading with none gives '-'.
            marks += m.empty() ? QChar('-') : m.back().what == RowMark::What::Alarm ? 'A' : 'C';
            // Announcements are drained between readings, so the one compared at the end comes
            // from the last reading alone.
            if (i + 1 < c.values.size())
                e.takeAnnouncement();
        }
        EXPECT_EQ(c.marks, marks);
        EXPECT_EQ(c.announcement, e.takeAnnouncement());
    }
}

// Channels 2 to 4 are never cleared by the rules; an acknowledged or oscillating alarm is not
// announced, but its row keeps "ALARME" while it is out.
TEST(AlarmRules, AcknowledgedAndOscillatingAlarmsAreNotAnnounced) {
    AlarmEngine e;
    // The IO is 5 + channel, so channel 1 reads IO "6" and channel 2 reads IO "7".
    const auto read = [&](double v, qint64 t, int channel = 1) {
        e.reading({QStringLiteral("0000123"),
                   {},
                   QString::number(5 + channel),
                   QStringLiteral("TQ1"),
                   v,
                   10,
                   90,
                   kStart.addSecs(t),
                   channel});
    };
    read(50, 0, 2);
    EXPECT_TRUE(e.takeMarks().empty()) << "channel 2 keeps its row as it is";
    read(95, 1);
    e.acknowledgeAll(QStringLiteral("op"), kStart.addSecs(2));
    e.takeAnnouncement();
    // Acknowledged but still out: nothing is announced, yet the readings at 1 s and 3 s each leave
    // an alarm mark.
    read(95, 3);
    EXPECT_EQ(QString(), e.takeAnnouncement());
    ASSERT_EQ(2u, e.takeMarks().size());

    // Five more excursions, raising from 10 s to 50 s, put the point in oscillation before the
    // reading at 70 s.
    for (const Step& s : excursions(5, 10, 10))
        read(s.v, s.t);
    e.takeAnnouncement();
    e.takeMarks();
    read(95, 70);
    EXPECT_EQ(QString(), e.takeAnnouncement()) << "oscillating";
    EXPECT_TRUE(e.takeMarks().empty());
    read(50, 71);
    EXPECT_EQ(1u, e.takeMarks().size()) << "back inside, its row is cleared";
    read(95, 72);
    EXPECT_TRUE(e.takeMarks().empty()) << "held until normal for a minute";
    read(50, 73);
    e.takeMarks();
    // 140 s is more than a minute after the last normal reading at 73 s, which lets the
    // oscillation go.
    e.tick(kStart.addSecs(140));
    read(95, 141);
    EXPECT_EQ("Alarme alto em TQ1 ! ", e.takeAnnouncement()) << "let go, it alarms as before";
}

// With the option on, the log tells the whole life of an alarm; off (the default), it holds only
// what it always held.
TEST(AlarmRules, ReturnToNormalIsAnEventOnlyWhenAsked) {
    // The same input is run twice, with return events off and then on.
    for (const bool on : {false, true}) {
        AlarmEngine e;
        e.setReturnEvents(on);
        QStringList events;
        const auto take = [&] {
            for (const PendingEvent& ev : e.takeEvents())
                events << ev.Descricao_evento + QLatin1Char('/') + ev.Nome_IO +
                              (ev.raisedAt.isValid()
                                   ? QLatin1Char('@') + QString::number(kStart.secsTo(ev.raisedAt))
                                   : QString());
        };
        // A raise at 0 s returning at 3 s, then raises at 10 s to 50 s returning 5 s later each.
        // The expectations show returns at 3, 15, 25 and 35 s logged. The return at 45 s is not
        // logged, and the one at 55 s appears only once the oscillation is let go.
        for (const Step& s : std::vector<Step>{value(0, 95), value(3, 50)} + excursions(5, 10, 10))
            e.reading({QStringLiteral("0000123"),
                       {},
                       QStringLiteral("6"),
                       QStringLiteral("TQ1"),
                       s.v,
                       10,
                       90,
                       kStart.addSecs(s.t),
                       1});
        take();
        e.tick(kStart.addSecs(130)); // the oscillating one let go: normal since 55 s
        // The module falls silent at 140 s and is heard at 150 s; only the return is expected in
        // the log, named "comunicação".
        e.moduleSeen(QStringLiteral("0000123"), {}, true, kStart.addSecs(140));
        e.moduleSeen(QStringLiteral("0000123"), {}, false, kStart.addSecs(150));
        take();
        const QStringList expected = on ? QStringList{"NORMALIZADO/TQ1@3",
                                                      "NORMALIZADO/TQ1@15",
                                                      "NORMALIZADO/TQ1@25",
                                                      "NORMALIZADO/TQ1@35",
                                                      "OSCILANDO/TQ1",
                                                      "NORMALIZADO/TQ1@55",
                                                      "NORMALIZADO/comunicação@150"}
                                        : QStringList{"OSCILANDO/TQ1"};
        EXPECT_EQ(expected, events) << (on ? "on" : "off");
    }
}

// The repeat: when each second from the start asks whether the sound is due.
TEST(AlarmRules, SoundRepeatsEveryFiveSecondsUntilAcknowledgedOrSilenced) {
    struct Case {
        const char* name;
        bool repeatOn;
        std::function<void(AlarmEngine&)> at7; // done at second 7
        std::vector<int> due;                  // seconds 0..20 at which it is due
    };
    // The callback runs before second 7 is asked. A new alarm, or a sound played by the pop-up,
    // restarts the count, so the next repeat is due five seconds later, at 12 s.
    const std::vector<Case> cases{
        {"off: never", false, {}, {}},
        {"on: at once, then every five seconds", true, {}, {0, 5, 10, 15, 20}},
        {"silenced", true, [](AlarmEngine& e) { e.silence(); }, {0, 5}},
        {"acknowledged",
         true,
         [](AlarmEngine& e) { e.acknowledgeAll(QStringLiteral("x"), kStart.addSecs(7)); },
         {0, 5}},
        {"silenced, then a new alarm",
         true,
         [](AlarmEngine& e) {
             e.silence();
             e.reading(
                 {QStringLiteral("9"), {}, QStringLiteral("7"), {}, 1, 10, 90, kStart.addSecs(8)});
         },
         {0, 5, 7, 12, 17}},
        {"the pop-up sounded it",
         true,
         [](AlarmEngine& e) { e.soundPlayed(kStart.addSecs(7)); },
         {0, 5, 12, 17}},
    };
    for (const Case& c : cases) {
        AlarmEngine e;
        // One alarm, raised at kStart by serial "1" on IO "6", whose repeat the cases then follow.
        e.reading({QStringLiteral("1"), {}, QStringLiteral("6"), {}, 95, 10, 90, kStart});
        std::vector<int> due;
        for (int s = 0; s <= 20; ++s) {
            if (s == 7 && c.at7)
                c.at7(e);
            if (e.soundDue(kStart.addSecs(s), c.repeatOn))
                due.push_back(s);
        }
        EXPECT_EQ(c.due, due) << c.name;
    }
}

TEST(AlarmRules, RestoredActiveAlarmReturnsWithTheNextNormalValue) {
    AlarmRecord a;
    a.id = 41;
    a.serial = QStringLiteral("0000123");
    a.io = QStringLiteral("6");
    a.nome = QStringLiteral("TQ1");
    a.kind = AlarmKind::Alto;
    a.raisedAt = kStart;
    AlarmEngine e;
    // 57 is handed over as the last stored id; the final check expects the next new alarm to get
    // 58.
    e.restore({a}, 57);
    EXPECT_EQ(1, e.unacknowledged());
    // A reading still out must match the restored alarm by serial and IO rather than raise a
    // second one.
    e.reading({a.serial, {}, a.io, a.nome, 95, 10, 90, kStart.addSecs(5)});
    EXPECT_EQ(1u, e.listed().size()) << "still the same alarm, not a second one";
    e.reading({a.serial, {}, a.io, a.nome, 50, 10, 90, kStart.addSecs(6)});
    ASSERT_EQ(1u, e.listed().size());
    EXPECT_EQ(kReturned, alarmStateText(e.listed()[0]));
    e.reading({a.serial, {}, a.io, a.nome, 96, 10, 90, kStart.addSecs(7)});
    EXPECT_EQ(58, e.listed().at(0).id) << "new ids go on after the stored ones";
}

} // namespace
} // namespace telvara
