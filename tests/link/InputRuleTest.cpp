/*
 * Tests how changes to a module's inputs become events and totals. The InputRule fixture opens one
 * connection per test, sets the fake clock to days in March 2026 and sends "014" frames for serial
 * 00314. The first frame after registration only records each input's state. Later changes queue
 * events in row order, with a sound for rows set to "SOM". For the "014" and "040" models, an
 * input's ON time is multiplied by the Param1 rate, added to ValorExibido and queued as a total.
 */
#include "LinkFixture.h"

#include "link/InputRule.h"

using namespace telvara;
using namespace telvara::test;

namespace {

class InputRule : public LinkFixture {
protected:
    // Opened once per test, with the fixture's default peer.
    std::shared_ptr<MemoryConnection> c = connect();

    // Seconds are always zero. Only the day, hour and minute vary.
    void at(int day, int h, int m) { clock.set(QDateTime(QDate(2026, 3, day), QTime(h, m, 0))); }
    // Bit 0 of in is input 1, bit 1 is input 2, and so on.
    void sela(std::uint8_t in) { send(*c, statusFrame("014", "00314", in, 0)); }
};

} // namespace

TEST_F(InputRule, FirstSightTakesTheStateSilently) {
    // 0x05 has bits 0 and 2 set, so input 1 reads ON and input 2 OFF.
    const int first = addModule(*c, "010", "00001", 0x05, 0);
    set(col::Valor, first, "SOM");
    EXPECT_EQ("ON", cell(col::StCom, first));
    EXPECT_EQ("OFF", cell(col::StCom, first + 1));
    // Recording the first state raises no event and no sound, even on a "SOM" row.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(0, ui.count("TocarSom"));
}

TEST_F(InputRule, ChangesBecomeEventsInRowOrder) {
    const int first = addModule(*c, "010", "00001", 0x00, 0);
    set(col::Nome, first + 1, "Porta");
    set(col::Nome, first + 2, "Janela");
    set(col::Valor, first + 1, "SOM");
    // 0x00 to 0x06 switches inputs 2 and 3 ON, which makes two events, "Porta" before "Janela".
    // Only "Porta" sounds.
    send(*c, statusFrame("010", "00001", 0x06, 0));
    const auto ev = events();
    ASSERT_EQ(2u, ev.size()) << "both changes of one frame are kept";
    EXPECT_EQ((PendingEvent{"Entrada", "ON", "10.0.0.5", "0000110", "Alterado", "Porta", "2"}),
              ev[0]);
    EXPECT_EQ("Janela", ev[1].Nome_IO);
    EXPECT_EQ(1, ui.count("TocarSom"));
    // 0x06 to 0x04 turns input 2 OFF, which is one event, and it sounds again.
    send(*c, statusFrame("010", "00001", 0x04, 0));
    EXPECT_EQ("OFF", events().at(0).Descricao_evento);
    EXPECT_EQ(2, ui.count("TocarSom"));
    EXPECT_FALSE(table.TimerRegTot_Enabled());
    for (int r = first; r < first + 3; ++r)
        for (int k = col::Param1; k <= col::Unid; ++k)
            EXPECT_EQ("", cell(k, r)) << "untotalized inputs keep the totalizer columns empty";
    EXPECT_EQ("", table.DataON);
}

TEST_F(InputRule, TotalizedInputTimesItsOnPeriod) {
    const int first = addModule(*c, "014", "00314");
    set(col::Param1, first, "10");
    set(col::Unid, first, "m3");
    set(col::Nome, first, "Bomba");
    // Going ON stores the time in Param3 and the date in Param4 and DataON.
    at(2, 8, 0);
    sela(0x01);
    EXPECT_EQ("08:00:00", cell(col::Param3, first));
    EXPECT_EQ("02/03/2026", cell(col::Param4, first));
    EXPECT_EQ("02/03/2026", table.DataON);
    EXPECT_FALSE(table.TimerRegTot_Enabled());
    at(2, 9, 30);
    sela(0x00);
    // From 08:00 to 09:30 is 1.5 h; at a rate of 10 that gives 15,0000, with a comma for the
    // Brazilian decimal point.
    EXPECT_EQ("15,0000", cell(col::ValorExibido, first));
    const auto t = totals();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ((PendingTotal{"02/03/2026", "08:00:00", "15,0000", "m3", "10.0.0.5", "Bomba"}), t[0]);
    const auto ev = events();
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ("OFF", ev[1].Descricao_evento);
}

TEST_F(InputRule, OnlySelaAndVicaInputsTotalTheirOnTime) {
    struct Case {
        std::string code;
        bool totalized;
    };
    // Input 1 of the module switched ON or OFF.
    auto frame = [](const std::string& code, bool on) {
        const std::string in = on ? "1" : "0";
        if (code == "030")
            return statusFrame(code, "00314", 0, 0, in + std::string(15, '0'));
        if (code == "040")
            return statusFrame(code, "00314", 0, 0, in + std::string(20, '0'));
        return statusFrame(code, "00314", on ? 0x01 : 0x00, 0);
    };
    const std::vector<Case> cases{{"014", true},  {"040", true},  {"012", false},
                                  {"010", false}, {"020", false}, {"030", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        const int first = addModule(*c, k.code, "00314");
        set(col::Param1, first, "10");
        at(2, 8, 0);
        send(*c, frame(k.code, true));
        at(2, 9, 0);
        send(*c, frame(k.code, false));
        // One hour at a rate of 10 gives 10,0000, but only for totalized models.
        EXPECT_EQ(k.totalized ? "10,0000" : "", cell(col::ValorExibido, first));
        EXPECT_EQ(k.totalized ? 1u : 0u, totals().size());
        EXPECT_EQ(2u, events().size()) << "every model's input change is an event";
        // Clears the table so the next model starts from an empty table.
        resetTable();
    }
}

TEST_F(InputRule, OnPeriodSpanningTwoMidnightsCountsTwentySixHours) {
    const int first = addModule(*c, "014", "00314");
    set(col::Param1, first, "1");
    // From 23:00 on the 2nd to 01:00 on the 4th is 26 h; at a rate of 1 that gives 26,0000.
    at(2, 23, 0);
    sela(0x01);
    at(4, 1, 0);
    sela(0x00);
    EXPECT_EQ("26,0000", cell(col::ValorExibido, first));
}

TEST_F(InputRule, EachInputIsTimedFromItsOwnSwitchOn) {
    const int first = addModule(*c, "014", "00314");
    set(col::Param1, first, "1");
    set(col::Param1, first + 1, "1");
    // Input 1 is ON from 10:00 on the 2nd. Input 2's switch-on on the 3rd does not restart it, so
    // when input 1 goes OFF at 12:00 on the 3rd, 26 h have passed.
    at(2, 10, 0);
    sela(0x01);
    at(3, 9, 0); // another input goes ON a day later
    sela(0x03);
    at(3, 12, 0);
    sela(0x02);
    EXPECT_EQ("26,0000", cell(col::ValorExibido, first));
}

TEST_F(InputRule, TotalsWithoutARateOrWithoutAStart) {
    const int first = addModule(*c, "014", "00314");
    set(col::ValorExibido, first, "7,5000");
    at(2, 8, 0);
    sela(0x01);
    at(2, 9, 0);
    sela(0x00);
    // With no rate the stored total stays, but a total record still goes out with it.
    EXPECT_EQ("7,5000", cell(col::ValorExibido, first)) << "no rate: the old total is kept";
    EXPECT_EQ("7,5000", totals().at(0).TotalFinal);
    // Drains the queued events, so the later check counts only the second ON/OFF pair.
    events();

    // The ON time was lost (stored settings wrote the column): the event still goes out.
    sela(0x01);
    set(col::Param1, first, "10");
    set(col::Param3, first, "");
    at(2, 10, 0);
    sela(0x00);
    // With Param3 empty there is no start time, so no total is queued and ValorExibido is left
    // unchanged.
    EXPECT_TRUE(totals().empty());
    EXPECT_EQ("7,5000", cell(col::ValorExibido, first));
    const auto ev = events();
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ("OFF", ev[1].Descricao_evento);
    EXPECT_EQ("OFF", cell(col::StCom, first));
}

TEST_F(InputRule, OnTimeInTheFutureCountsZero) {
    const int first = addModule(*c, "014", "00314");
    set(col::Param1, first, "10");
    at(5, 8, 0);
    sela(0x01);
    // The end comes before the start; the period counts 0 rather than a negative total.
    at(4, 8, 0); // the workstation's clock was set back
    sela(0x00);
    EXPECT_EQ("0,0000", cell(col::ValorExibido, first));
}

TEST(HoursOn, DropsMillisecondsAndNeverGoesNegative) {
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0, 0));
    // 5400999 ms is 5400 s plus 999 ms. The milliseconds are dropped, leaving 1.5 h.
    EXPECT_DOUBLE_EQ(1.5, hoursOn(start, start.addMSecs(5400999)));
    EXPECT_DOUBLE_EQ(0.0, hoursOn(start, start.addSecs(-10)));
}
