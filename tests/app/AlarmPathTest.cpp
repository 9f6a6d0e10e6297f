// The pop-up, its sound and the "ALARM" events follow the alarm rules: a scripted "VOLK-Vica"
// through the panel's own link engine, the alarm timer and the event log's timer as the main
// window runs them.
#include "app/Panel.h"
#include "support/DataFolder.h"
#include "support/FakeClock.h"
#include "support/FreePort.h"
#include "support/MemoryConnection.h"
#include "support/QtPrinters.h"
#include "support/RecorderPanelUi.h"
#include "support/StatusFrames.h"

#include <gtest/gtest.h>

#include <memory>

using namespace telvara;
using namespace telvara::test;

namespace {

class AlarmPath : public ::testing::Test {
protected:
    DataFolder data;
    RecorderPanelUi ui;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0))};
    std::unique_ptr<Panel> panel;
    MemoryConnection module{"10.0.0.5"};
    int first = -1;

    void SetUp() override {
        data.useAsRoot();
        data.configure({.porta = QString::number(freePort())});
        panel = std::make_unique<Panel>(ui, clock, LocaleFormats::brazilian());
        panel->FormShow();
        panel->TimerRegLogTimer(); // the start event
        {
            auto lock = table().lock();
            table().caption = kBareCaption + " - 10.0.0.1"; // first contact already made
        }
        first = table().Total_disp;
        frame(0, 0, 0, 0);
        frame(0, 0, 0, 0);
    }
    void TearDown() override { panel.reset(); }

    PointTable& table() { return panel->table(); }
    // Channel k (from 1) scales raw 0 to 100 to 0 to 100, with these limits.
    void limits(int k, int alMin, int alMax) {
        auto lock = table().lock();
        const int row = first + 4 + k;
        const QStringList p{"0", "100", "0", "100", QString::number(alMin), QString::number(alMax)};
        for (int i = 0; i < p.size(); ++i)
            table().setCell(col::Param1 + i, row, p[i]);
        table().setCell(col::Nome, row, QStringLiteral("Tanque %1").arg(k));
    }
    // One status frame with the four raw values.
    void frame(int a1, int a2, int a3, int a4) {
        const auto four = [](int v) {
            return QString::number(v).rightJustified(4, '0');
        };
        const std::string chars =
            "00000" + (four(a1) + four(a2) + four(a3) + four(a4)).toStdString();
        panel->server().engine().IdTCPServer1Execute(
            module, bytesOf(statusFrame("040", "00099", 0, 0, chars)));
        module.takeOutput();
    }
    // A frame of channel 1 with `raw`, `secs` later, then the alarm timer's tick.
    void at(double secs, int raw) {
        advance(static_cast<qint64>(secs * 1000));
        frame(raw, 0, 0, 0);
        panel->TimerAlarmesTimer();
    }
    QString evento(int k) {
        auto lock = table().lock();
        return table().cell(col::Evento, first + 4 + k);
    }
    // The analog alarm events written so far, as "Descricao/Acao".
    QStringList alarmEvents() {
        panel->TimerRegLogTimer();
        QStringList out;
        const auto& grid = panel->eventLog().grid();
        for (int r = 0; r < grid.rowCount(); ++r)
            if (grid.index(r, 1).data().toString().startsWith("Alarme"))
                out << grid.index(r, 2).data().toString() + "/" +
                           grid.index(r, 8).data().toString();
        return out;
    }
    int sounds() const { return ui.port.count(QStringLiteral("TocarSom")); }
    QStringList popups() const { return ui.port.snapshot(&RecorderUi::alarms); }
    void fechar() { ui.alarmShown = false; }
    void advance(qint64 ms) { clock.set(clock.now().addMSecs(ms)); }
};

} // namespace

// Every option at its default: the texts, the sound, "ALARME" and one event per excursion of
// channel 1, as the link always showed them.
TEST_F(AlarmPath, WithTheDefaultsThePopUpTheSoundAndTheEventsAreAsBefore) {
    limits(1, 40, 0);
    at(1, 50);
    EXPECT_TRUE(popups().isEmpty());
    EXPECT_EQ("Conectado", evento(1));

    at(1, 33);
    EXPECT_EQ(QStringList{"Alarme baixo em Tanque 1 ! "}, popups());
    EXPECT_TRUE(ui.alarmShown);
    EXPECT_EQ(1, sounds());
    EXPECT_EQ("ALARME", evento(1));
    EXPECT_EQ(QStringList{"ALARM/Acionado"}, alarmEvents());

    at(1, 33); // still out: the label again, no second sound or event
    EXPECT_EQ(2, popups().size());
    EXPECT_EQ(1, sounds());
    fechar();
    at(1, 33); // closed with FECHAR and still out, not acknowledged: it comes back and sounds
    EXPECT_TRUE(ui.alarmShown);
    EXPECT_EQ(2, sounds());
    EXPECT_EQ(QStringList{"ALARM/Acionado"}, alarmEvents());

    limits(1, 10, 30);
    at(1, 33);
    EXPECT_EQ("Alarme alto em Tanque 1 ! ", popups().last());
    at(1, 20);
    EXPECT_EQ("Conectado", evento(1)) << "channel 1 rearms";
    at(30, 35); // a new excursion of channel 1 is handed off again
    EXPECT_EQ((QStringList{"ALARM/Acionado", "ALARM/Acionado"}), alarmEvents())
        << "the change from low to high while \"ALARME\" hands off nothing";

    // Channels 2 to 4 stay "ALARME" and hand off their first excursion only.
    limits(2, 0, 50);
    frame(20, 60, 0, 0);
    panel->TimerAlarmesTimer();
    frame(20, 40, 0, 0);
    panel->TimerAlarmesTimer();
    frame(20, 60, 0, 0);
    panel->TimerAlarmesTimer();
    EXPECT_EQ("ALARME", evento(2));
    EXPECT_EQ(3, alarmEvents().size());
}

// Enter in the list, "Reconhecer todos", a storm: an acknowledged alarm that is still out
// neither reopens the pop-up nor sounds; once everything is acknowledged the pop-up goes and
// stays away after the return.
TEST_F(AlarmPath, AnAcknowledgedActiveAlarmStaysQuiet) {
    limits(1, 0, 50);
    limits(2, 0, 50);
    at(1, 60);
    ASSERT_TRUE(ui.alarmShown);
    ASSERT_EQ(1, sounds());
    panel->alarms().acknowledgeAll();
    at(0.25, 60);
    EXPECT_FALSE(ui.alarmShown) << "nothing left to announce";
    for (int i = 0; i < 20; ++i)
        at(0.5, 60 + i % 3);
    EXPECT_FALSE(ui.alarmShown) << "acknowledged, it does not come back";
    EXPECT_EQ(1, sounds());
    at(1, 20);
    EXPECT_TRUE(panel->alarms().listed().empty());
    EXPECT_FALSE(ui.alarmShown);

    // A storm: both channels, then each acknowledged.
    frame(70, 70, 0, 0);
    panel->TimerAlarmesTimer();
    EXPECT_TRUE(ui.alarmShown);
    EXPECT_EQ(2, sounds()) << "one pop-up, one sound for the storm";
    panel->alarms().acknowledgeAll();
    for (int i = 0; i < 10; ++i) {
        advance(250);
        frame(70, 70, 0, 0);
        panel->TimerAlarmesTimer();
    }
    EXPECT_FALSE(ui.alarmShown);
    EXPECT_EQ(2, sounds());
}

// A 2 s excursion on a channel with a 3 s on-delay: nothing at all; a 3 s one: the alarm.
TEST_F(AlarmPath, TheOnDelayHoldsThePopUpTheSoundAndTheEvent) {
    limits(1, 0, 50);
    panel->alarms().setOptions("0009940", "6", ChannelOptions{0, 3});
    at(1, 20);
    for (int i = 0; i < 4; ++i)
        at(0.5, 60);
    at(0.5, 20);
    EXPECT_TRUE(popups().isEmpty());
    EXPECT_EQ(0, sounds());
    EXPECT_TRUE(alarmEvents().isEmpty());
    EXPECT_TRUE(panel->alarms().listed().empty());
    EXPECT_EQ("Conectado", evento(1));

    for (int i = 0; i < 6; ++i)
        at(0.5, 60);
    EXPECT_TRUE(popups().isEmpty()) << "2.5 s";
    at(0.5, 60);
    EXPECT_EQ(QStringList{"Alarme alto em Tanque 1 ! "}, popups());
    EXPECT_EQ(1, sounds());
    EXPECT_EQ(QStringList{"ALARM/Acionado"}, alarmEvents());
    EXPECT_EQ(1u, panel->alarms().listed().size());

    // Run out by the timer alone, between two frames.
    at(1, 20);
    panel->alarms().acknowledgeAll();
    panel->TimerAlarmesTimer();
    at(30, 60);
    advance(3000);
    panel->TimerAlarmesTimer();
    EXPECT_EQ((QStringList{"ALARM/Acionado", "RECONHECIDO/Reconhecido", "ALARM/Acionado"}),
              alarmEvents());
    EXPECT_EQ("ALARME", evento(1));
}

// A value alternating 51/49 around a limit of 50 every 0.5 s for 20 s: with a deadband of 5 it
// is one alarm and one event; crossing the deadband too (51/44), it oscillates after five
// raises and says so.
TEST_F(AlarmPath, TheDeadbandMakesOneAlarmAndOscillationIsStillSeen) {
    limits(1, 0, 50);
    panel->alarms().setOptions("0009940", "6", ChannelOptions{5, 0});
    for (int i = 0; i < 40; ++i)
        at(0.5, i % 2 == 0 ? 51 : 49);
    EXPECT_EQ(QStringList{"ALARM/Acionado"}, alarmEvents());
    ASSERT_EQ(1u, panel->alarms().listed().size());
    EXPECT_EQ("ativo, não reconhecido", alarmStateText(panel->alarms().listed()[0]));
    EXPECT_EQ(1, sounds());

    at(61, 44); // the first raise leaves the chattering window
    panel->alarms().acknowledgeAll();
    for (int i = 0; i < 40; ++i)
        at(0.5, i % 2 == 0 ? 51 : 44);
    const QStringList events = alarmEvents();
    EXPECT_EQ(5, events.count("ALARM/Acionado")) << events.join(", ").toStdString();
    EXPECT_EQ(1, events.count("OSCILANDO/Oscilando"));
    ASSERT_FALSE(panel->alarms().listed().empty());
    EXPECT_EQ("oscilando", alarmStateText(panel->alarms().listed()[0]));
}

// A "VOLK-Vica" that did not register first hands its alarms to the log too.
TEST_F(AlarmPath, EveryVicaHandsItsAlarmToTheEventLog) {
    MemoryConnection second{"10.0.0.6"};
    const auto send = [&](const std::string& analog16) {
        panel->server().engine().IdTCPServer1Execute(
            second, bytesOf(statusFrame("040", "00100", 0, 0, "00000" + analog16)));
        second.takeOutput();
    };
    send("0000000000000000");
    send("0000000000000000");
    const int other = first + 11;
    {
        auto lock = table().lock();
        ASSERT_EQ("0010040", table().cell(col::Numero, other));
        const QStringList p{"0", "100", "0", "100", "0", "50"};
        for (int i = 0; i < p.size(); ++i)
            table().setCell(col::Param1 + i, other + 7, p[i]);
        table().setCell(col::Nome, other + 7, QStringLiteral("Caldeira"));
    }
    send("0000000000900000");
    panel->TimerAlarmesTimer();
    EXPECT_EQ(QStringList{"ALARM/Acionado"}, alarmEvents());
    EXPECT_EQ(QStringList{"Alarme alto em Caldeira ! "}, popups());
    auto lock = table().lock();
    EXPECT_EQ("ALARME", table().cell(col::Evento, other + 7));
}
