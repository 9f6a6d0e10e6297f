// A pulsed output while its pulse runs: the module times the pulse itself, and the panel leaves
// it alone until the module reports it OFF or the pulse's time is over.
#include "LinkFixture.h"

using namespace telvara;
using namespace telvara::test;

namespace {

const std::string kShortIdle = "<VOLKZUW999000000012345>\r\n";
const std::string kLongIdle = "<VOLKZUW99900000000012345>\r\n";

// One pulse output of one model.
struct Output {
    const char* what;
    std::string code;
    int firstOutput, output;
    QString spec;
    qint64 lengthMs;
    std::string idle;
    std::string offFrame; // what an output still ON gets once the time is over
};

const std::vector<Output> kOutputs{
    {"Lira output 2 PC05", "012", 1, 1, "PC05", 500, kShortIdle,
     "<VOLKZUW0101000000"
     "12345>\r\n"},
    {"Orla output 2 PL02", "010", 3, 1, "PL02", 2000, kShortIdle,
     "<VOLKZUW0101000000"
     "12345>\r\n"},
    // Output 1 of a Sela: the set-outputs frame without a line end.
    {"Sela output 1 PL02", "014", 4, 0, "PL02", 2000, kShortIdle,
     "<VOLKZUW0101000000"
     "12345>"},
    {"Tove output 5 PL02", "020", 3, 4, "PL02", 2000, kLongIdle,
     "<VOLKZUW020130500000"
     "12345>\r\n"},
    {"Vica output 11 PC05", "040", 2, 2, "PC05", 500, kShortIdle,
     "<VOLKZUW04005110000"
     "12345>\r\n"},
    {"Vica output 01 PL02", "040", 2, 0, "PL02", 2000, kShortIdle,
     "<VOLKZUW04005010000"
     "12345>\r\n"},
};

// What the module reports in one status frame, after the clock moved, and what it must get.
struct Step {
    qint64 afterMs; // clock advance before the frame
    bool on;        // the pulsed output as the module reports it
    enum Answer { Idle, Off } answer;
};

struct Scenario {
    const char* what;
    std::vector<Step> steps;
};

class PulseRunning : public LinkFixture {
protected:
    std::shared_ptr<MemoryConnection> c = connect();

    void advanceMs(qint64 ms) { clock.set(clock.now().addMSecs(ms)); }

    // The status frame of the module with only output `output` ON, or every output OFF.
    static std::string frame(const Output& o, bool on) {
        if (o.code == "040") {
            std::string chars = "00000";
            if (on)
                chars[static_cast<std::size_t>(o.firstOutput + o.output)] = '1';
            return statusFrame(o.code, "12345", 0, 0, chars);
        }
        return statusFrame(o.code, "12345", 0, on ? static_cast<std::uint8_t>(1u << o.output) : 0);
    }
    // Registers the module, commands the pulse as the operator does and sends the pulse frame.
    int pulse(const Output& o) {
        const int first = addModule(*c, o.code, "12345");
        const int row = first + o.firstOutput + o.output;
        set(col::Valor, row, o.spec);
        set(col::StLido, row, "ON");
        set(col::StCom, row, "PUL");
        const std::string sent = send(*c, frame(o, false));
        EXPECT_NE(std::string::npos, sent.find(o.code == "020"   ? "<VOLKZUW02014"
                                               : o.code == "040" ? "<VOLKZUW0400"
                                                                 : "<VOLKZUW0101"))
            << "the pulse frame: " << sent;
        return row;
    }
};

} // namespace

TEST_F(PulseRunning, ModuleIsLeftToTimeItsPulse) {
    const std::vector<Scenario> scenarios{
        {"reported ON for the pulse, then OFF",
         {{100, true, Step::Idle},
          {200, true, Step::Idle},
          {150, true, Step::Idle},
          {100, false, Step::Idle},
          {200, false, Step::Idle},
          {5000, false, Step::Idle}}},
        {"reported OFF before its time",
         {{100, true, Step::Idle}, {50, false, Step::Idle}, {5000, false, Step::Idle}}},
        {"a status frame that crossed the pulse frame still reads OFF",
         {{10, false, Step::Idle},
          {100, true, Step::Idle},
          {200, true, Step::Idle},
          {100, false, Step::Idle},
          {5000, false, Step::Idle}}},
        // The pulse's own length plus 2 s: 0.5 s pulses are over at 2.5 s, 2 s pulses at 4 s.
        {"still ON when the time is over",
         {{100, true, Step::Idle},
          {2300, true, Step::Idle},
          {12000, true, Step::Off},
          {200, true, Step::Off},
          {200, false, Step::Idle},
          {200, false, Step::Idle}}},
    };
    for (const Scenario& s : scenarios) {
        for (const Output& o : kOutputs) {
            SCOPED_TRACE(std::string(s.what) + ", " + o.what);
            const int row = pulse(o);
            int k = 0;
            for (const Step& step : s.steps) {
                SCOPED_TRACE("frame " + std::to_string(++k));
                advanceMs(step.afterMs);
                const std::string answer = send(*c, frame(o, step.on));
                EXPECT_EQ(step.answer == Step::Idle ? o.idle : o.offFrame, answer);
            }
            EXPECT_EQ("OFF", cell(col::StLido, row));
            EXPECT_EQ("OFF", cell(col::StCom, row)) << "the output ends commanded OFF";
            resetTable();
        }
    }
}

TEST_F(PulseRunning, TimeOverCountsFromThePulseFrame) {
    // The Tove counts its pulse time in 1/40 s and gets the stored tenths as that count: PC05
    // lasts 0.125 s on the module.
    std::vector<Output> outputs = kOutputs;
    outputs.push_back({"Tove output 5 PC05", "020", 3, 4, "PC05", 125, kLongIdle,
                       "<VOLKZUW020130500000"
                       "12345>\r\n"});
    // Just inside and just past the pulse's length plus 2 s, the output reported ON throughout.
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.what);
        pulse(o);
        advanceMs(o.lengthMs + 2000 - 1);
        EXPECT_EQ(o.idle, send(*c, frame(o, true)));
        advanceMs(1);
        EXPECT_EQ(o.offFrame, send(*c, frame(o, true)));
        resetTable();
    }
}

TEST_F(PulseRunning, OtherOutputsAreCommandedMeanwhile) {
    // Sela output 1 pulses; output 3 is switched ON meanwhile. The set-outputs frame carries the
    // pulsing output as the module reports it, even when the first status frame after the pulse
    // read it OFF.
    const Output& sela = kOutputs[2];
    const int row = pulse(sela);
    send(*c, frame(sela, false));
    set(col::StCom, row + 2, "ON");
    EXPECT_EQ("<VOLKZUW0101001010"
              "12345>\r\n",
              send(*c, frame(sela, true)));

    resetTable();
    // Tove output 5 pulses; output 7 is switched ON meanwhile and gets its frame at once.
    const Output& tove = kOutputs[3];
    const int toveRow = pulse(tove);
    set(col::StCom, toveRow + 2, "ON");
    EXPECT_EQ("<VOLKZUW020120700000"
              "12345>\r\n",
              send(*c, frame(tove, true)));
}

TEST_F(PulseRunning, OperatorCommandEndsTheWait) {
    struct Case {
        const char* what;
        Output output;
        bool reportedOn; // the pulsed output when the operator commands
        QString lido, com;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"set 01: OFF cuts the pulse", kOutputs[1], true, "ON", "OFF",
         "<VOLKZUW0101000000"
         "12345>\r\n"},
        {"set 01: a new pulse is sent", kOutputs[1], false, "ON", "PUL",
         std::string("<VOLKZUW01012\x02"
                     "0100"
                     "12345>\r\n")},
        {"set 04: a new pulse is sent", kOutputs[4], false, "ON", "PUL",
         "<VOLKZUW04006110005"
         "12345>\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int row = pulse(k.output);
        send(*c, frame(k.output, k.reportedOn));
        set(col::StLido, row, k.lido);
        set(col::StCom, row, k.com);
        EXPECT_EQ(k.expected, send(*c, frame(k.output, k.reportedOn)));
        resetTable();
    }
}

TEST_F(PulseRunning, ResetTableForgetsThePulse) {
    // Another module takes the rows after a reset: its output is commanded at once.
    const Output& tove = kOutputs[3];
    const int row = pulse(tove);
    resetTable();
    const int first = addModule(*c, "020", "54321");
    ASSERT_EQ(row, first + 3 + 4);
    set(col::StCom, row, "ON");
    EXPECT_EQ("<VOLKZUW020120500000"
              "54321>\r\n",
              send(*c, statusFrame("020", "54321")));
}
