/*
 * Drives a fake module connection through registration and status frames and checks which command
 * frame, if any, the link answers with once the table's StCom and Valor cells say what each output
 * should be. Each test registers modules with addModule, edits the rows of their outputs through
 * command or set, then sends a status frame and compares the returned bytes. In looping tests,
 * resetTable clears the table between cases. Outputs of a module start at row first + firstOutput,
 * so every call must pass the firstOutput its model uses: 1 for Lira, 3 for Orla and Tove, 4 for
 * Sela and 2 for Vica.
 */
#include "LinkFixture.h"

using namespace telvara;
using namespace telvara::test;

namespace {

class Reconciliation : public LinkFixture {
protected:
    // Each test of this fixture gets one connection from the default address, the same address the
    // other tests call 10.0.0.5.
    std::shared_ptr<MemoryConnection> c = connect();

    // Sets StCom (and Valor) of the output rows of the module at `first`, by output index.
    void command(int first, int firstOutput, int output, const QString& stCom,
                 const QString& valor = {}) {
        set(col::StCom, first + firstOutput + output, stCom);
        if (!valor.isEmpty())
            set(col::Valor, first + firstOutput + output, valor);
    }
    // Status frame from serial 12345 with no input bits set; only the output byte and the
    // character part vary, which is all these cases need.
    std::string frameOf(const std::string& code, std::uint8_t out = 0,
                        const std::string& chars = {}) {
        return statusFrame(code, "12345", 0, out, chars);
    }
};

} // namespace

// The first frame of each model registers the module and gets no answer, so the idle frame is
// checked on the second and third frames; the 020 idle frame is two characters longer than the
// others.
TEST_F(Reconciliation, IdleFramesWhenEverythingAgrees) {
    struct Case {
        std::string code, idle;
    };
    const std::vector<Case> cases{
        {"012", "<VOLKZUW999000000012345>\r\n"}, {"010", "<VOLKZUW999000000012345>\r\n"},
        {"014", "<VOLKZUW999000000012345>\r\n"}, {"020", "<VOLKZUW99900000000012345>\r\n"},
        {"030", "<VOLKZUW999000000012345>\r\n"}, {"040", "<VOLKZUW999000000012345>\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        // Registers the module; its empty answer is not checked.
        send(*c, frameOf(k.code));
        EXPECT_EQ(k.idle, send(*c, frameOf(k.code)));
        EXPECT_EQ(k.idle, send(*c, frameOf(k.code)));
        resetTable();
    }
}

TEST_F(Reconciliation, SetOneCarriesTheWantedStateOfAllOutputs) {
    // Sela outputs read OFF OFF ON ON; output 2 commanded ON, output 3 OFF.
    const int first = addModule(*c, "014", "12345", 0, 0x0C);
    command(first, 4, 1, "ON");
    command(first, 4, 2, "OFF");
    const std::string cmd = "<VOLKZUW0101000101"
                            "12345>\r\n";
    // Wanted states are OFF ON OFF ON, and the command is sent again while the module still
    // reports 0x0C.
    EXPECT_EQ(cmd, send(*c, statusFrame("014", "12345", 0, 0x0C)));
    EXPECT_EQ(cmd, send(*c, statusFrame("014", "12345", 0, 0x0C))) << "repeated until it holds";
    // 0x0A sets bits 1 and 3, which reads OFF ON OFF ON, the wanted pattern; after this frame has
    // been taken in, the next one gets the idle answer.
    send(*c, statusFrame("014", "12345", 0, 0x0A));
    EXPECT_EQ("<VOLKZUW999000000012345>\r\n", send(*c, statusFrame("014", "12345", 0, 0x0A)));
}

// Sela and Orla output 1 get the same command body, but only Sela's answer lacks the closing \r\n.
TEST_F(Reconciliation, SelaFirstOutputFrameHasNoLineEnd) {
    const int sela = addModule(*c, "014", "12345");
    command(sela, 4, 0, "ON");
    EXPECT_EQ("<VOLKZUW0101001000"
              "12345>",
              send(*c, frameOf("014")));

    resetTable();
    const int orla = addModule(*c, "010", "12345");
    command(orla, 3, 0, "ON");
    EXPECT_EQ("<VOLKZUW0101001000"
              "12345>\r\n",
              send(*c, frameOf("010")));
}

// Lira output byte 0x01 reads output 1 ON and output 2 OFF; with output 2 commanded ON, both
// outputs are wanted ON.
TEST_F(Reconciliation, LiraUsesTwoStateCharacters) {
    const int first = addModule(*c, "012", "12345", 0, 0x01);
    command(first, 1, 1, "ON");
    EXPECT_EQ("<VOLKZUW0101001100"
              "12345>\r\n",
              send(*c, statusFrame("012", "12345", 0, 0x01)));
}

// Each case commands PUL with a pulse code in Valor and checks the frame and how the output row is
// left. On Orla, Sela and Lira the two digits go out as one raw byte, and the row ends with StLido
// ON and StCom cleared. Tove and Vica leave StLido PUL and StCom OFF.
TEST_F(Reconciliation, PulseFrames) {
    struct Case {
        const char* what;
        std::string code;
        int firstOutput, output;
        QString spec;
        std::string frame;
        QString lidoAfter, comAfter;
    };
    // The Tove unit L cases give 280 for 07 and 400 for 10, forty per step, so 25 would give 1000
    // and is held at 999 like 99. The Lira frame holds a zero byte that would end a char* string,
    // so that case passes its length, 26, explicitly.
    const std::vector<Case> cases{
        {"Orla output 2 PL05", "010", 3, 1, "PL05",
         std::string("<VOLKZUW01012\x05"
                     "0100"
                     "12345>\r\n"),
         "ON", ""},
        {"Sela output 4 PC10", "014", 4, 3, "PC10",
         std::string("<VOLKZUW01011\x0a"
                     "0001"
                     "12345>\r\n"),
         "ON", ""},
        {"Lira PC00 sends a zero byte", "012", 1, 0, "PC00",
         std::string("<VOLKZUW01011\0"
                     "1000"
                     "12345>\r\n",
                     26),
         "ON", ""},
        {"Tove output 5 PC05", "020", 3, 4, "PC05",
         "<VOLKZUW020140500500"
         "12345>\r\n",
         "PUL", "OFF"},
        {"Tove output 5 PL05", "020", 3, 4, "PL05",
         "<VOLKZUW020140520000"
         "12345>\r\n",
         "PUL", "OFF"},
        {"Tove PL07 sends the full 280", "020", 3, 0, "PL07",
         "<VOLKZUW020140128000"
         "12345>\r\n",
         "PUL", "OFF"},
        {"Tove PL10 sends 400", "020", 3, 7, "PL10",
         "<VOLKZUW020140840000"
         "12345>\r\n",
         "PUL", "OFF"},
        {"Tove PL25 is held at 999", "020", 3, 0, "PL25",
         "<VOLKZUW020140199900"
         "12345>\r\n",
         "PUL", "OFF"},
        {"Tove PL99 is held at 999", "020", 3, 0, "PL99",
         "<VOLKZUW020140199900"
         "12345>\r\n",
         "PUL", "OFF"},
        {"Vica pulse output PC03", "040", 2, 2, "PC03",
         "<VOLKZUW04006110003"
         "12345>\r\n",
         "PUL", "OFF"},
        {"Vica output 1 PL12", "040", 2, 0, "PL12",
         "<VOLKZUW04007010012"
         "12345>\r\n",
         "PUL", "OFF"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const int first = addModule(*c, k.code, "12345");
        // For example, Sela output 4 sits at first + 4 + 3.
        const int row = first + k.firstOutput + k.output;
        command(first, k.firstOutput, k.output, "PUL", k.spec);
        EXPECT_EQ(k.frame, send(*c, frameOf(k.code)));
        EXPECT_EQ(k.lidoAfter, cell(col::StLido, row));
        EXPECT_EQ(k.comAfter, cell(col::StCom, row));
        resetTable();
    }
}

// While output 5 (bit 0x10) still reads ON within the pulse time plus the margin, the module gets
// the idle frame. Once the time is past and it still reads ON, a frame switches output 5. A
// reading of 0x00 then brings back the idle answer.
TEST_F(Reconciliation, ToveAfterPulseSwitchesOffWhenStillOnAfterItsTime) {
    const int first = addModule(*c, "020", "12345");
    command(first, 3, 4, "PUL", "PC05");
    send(*c, frameOf("020"));
    EXPECT_EQ("<VOLKZUW99900000000012345>\r\n", send(*c, frameOf("020", 0x10))) << "the pulse runs";
    clock.advanceSecs(3); // 0.5 s and the 2 s margin are over
    EXPECT_EQ("<VOLKZUW020130500000"
              "12345>\r\n",
              send(*c, frameOf("020", 0x10)));
    EXPECT_EQ("<VOLKZUW99900000000012345>\r\n", send(*c, frameOf("020", 0x00)));
}

// Tove and Vica get one output switched per frame. The lowest output whose reading differs from
// StCom goes first and is sent again until the module reports it; then the next output follows.
TEST_F(Reconciliation, SwitchFramesOfSetsTwoAndFourOneOutputAtATime) {
    const int tove = addModule(*c, "020", "12345");
    command(tove, 3, 2, "ON");
    command(tove, 3, 4, "ON");
    EXPECT_EQ("<VOLKZUW020120300000"
              "12345>\r\n",
              send(*c, frameOf("020")));
    EXPECT_EQ("<VOLKZUW020120300000"
              "12345>\r\n",
              send(*c, frameOf("020")));
    // 0x04 is bit 2, so output 3 now reads ON and output 5 is the one commanded.
    EXPECT_EQ("<VOLKZUW020120500000"
              "12345>\r\n",
              send(*c, frameOf("020", 0x04)));

    resetTable();
    const int vica = addModule(*c, "040", "12345");
    command(vica, 2, 1, "ON");
    EXPECT_EQ("<VOLKZUW04004020000"
              "12345>\r\n",
              send(*c, frameOf("040")));
    set(col::StCom, vica + 3, "OFF");
    set(col::StCom, vica + 2, "ON");
    // "00010" reads Vica output 1 OFF and output 2 ON, while the rows now want the opposite of
    // both.
    EXPECT_EQ("<VOLKZUW04004010000"
              "12345>\r\n",
              send(*c, frameOf("040", 0, "00010")))
        << "ON for output 1, which comes first";
    set(col::StCom, vica + 2, "OFF");
    // Output 1 reads OFF and is no longer wanted ON, so output 2 is the one switched.
    EXPECT_EQ("<VOLKZUW04005020000"
              "12345>\r\n",
              send(*c, frameOf("040", 0, "00010")));
}

TEST_F(Reconciliation, UnusablePulseCodes) {
    // An unknown unit letter and a pulse code too short or without digits are all handled
    // alike, and none of them ends the connection.
    for (const QString spec : {"PX05", "PC", "PLab", "P"}) {
        SCOPED_TRACE(spec.toStdString());
        int first = addModule(*c, "010", "12345");
        command(first, 3, 0, "PUL", spec);
        // No frame is sent, and send returning normally shows the connection stays up.
        EXPECT_EQ("", send(*c, frameOf("010")));
        // On Orla the output is marked ON read and its command is cleared.
        EXPECT_EQ("ON", cell(col::StLido, first + 3));
        EXPECT_EQ("", cell(col::StCom, first + 3));
        resetTable();

        first = addModule(*c, "020", "12345");
        command(first, 3, 0, "PUL", spec);
        EXPECT_EQ("", send(*c, frameOf("020")));
        // Tove keeps the PUL command and the OFF reading.
        EXPECT_EQ("OFF", cell(col::StLido, first + 3));
        EXPECT_EQ("PUL", cell(col::StCom, first + 3));
        resetTable();

        first = addModule(*c, "040", "12345");
        command(first, 2, 2, "PUL", spec);
        EXPECT_EQ("", send(*c, frameOf("040")));
        // Vica shows PUL read and OFF commanded.
        EXPECT_EQ("PUL", cell(col::StLido, first + 4));
        EXPECT_EQ("OFF", cell(col::StCom, first + 4));
        resetTable();
    }
}

// A command text the link does not know holds back the idle answer, as the empty reply shows, but
// an ON for another output of the same module is still sent.
TEST_F(Reconciliation, OtherCommandTextWithholdsTheIdleFrameOnly) {
    const int first = addModule(*c, "010", "12345");
    command(first, 3, 0, "XYZ");
    EXPECT_EQ("", send(*c, frameOf("010")));
    command(first, 3, 2, "ON");
    EXPECT_EQ("<VOLKZUW0101000010"
              "12345>\r\n",
              send(*c, frameOf("010")));
}

// Output left over from registration is drained first, so only the idle answer is compared, and
// the connection from another address must stay silent.
TEST_F(Reconciliation, AnswersGoOnlyToTheModulesAddress) {
    auto other = connect("10.0.0.77");
    addModule(*c, "012", "12345");
    addModule(*other, "014", "22222");
    c->takeOutput();
    EXPECT_EQ("<VOLKZUW999000000012345>\r\n", send(*c, frameOf("012")));
    EXPECT_EQ("", other->takeOutput());
}

// A frame arriving on a second connection from the module's address is answered on that connection
// and also written to the first one, which is still open.
TEST_F(Reconciliation, ReconnectedModuleIsAnsweredOnEveryOpenConnection) {
    addModule(*c, "012", "12345");
    auto again = connect("10.0.0.5");
    const std::string idle = "<VOLKZUW999000000012345>\r\n";
    EXPECT_EQ(idle, send(*again, frameOf("012")));
    EXPECT_EQ(idle, c->takeOutput());
}

TEST_F(Reconciliation, ModulesBehindOneAddressHearOnlyTheirOwnAnswers) {
    auto tove = connect("10.0.0.5"); // same address as c, another module
    addModule(*c, "012", "12345");
    const int first = addModule(*tove, "020", "54321");
    c->takeOutput();
    command(first, 3, 0, "ON");
    EXPECT_EQ("<VOLKZUW020120100000"
              "54321>\r\n",
              send(*tove, statusFrame("020", "54321")));
    EXPECT_EQ("", c->takeOutput());
    EXPECT_EQ("<VOLKZUW999000000012345>\r\n", send(*c, frameOf("012")));
    EXPECT_EQ("", tove->takeOutput());
}

TEST_F(Reconciliation, WriteFailures) {
    addModule(*c, "012", "12345");
    auto again = connect("10.0.0.5");
    // A dead older connection of the same module does not take the live one down.
    c->failWrites(true);
    // send on the new connection still returns the idle answer although writes to c fail.
    EXPECT_EQ("<VOLKZUW999000000012345>\r\n", send(*again, frameOf("012")));
    // The connection being served fails with its own write error.
    again->failWrites(true);
    EXPECT_THROW(arrive(*again, frameOf("012")), net::NetError);
}

// Whether a failed write keeps the pulse depends on when the row is changed. If the change comes
// after the write, the row keeps StLido OFF and PUL in StCom, so the next frame tries again. If it
// comes before, the row already shows PUL read and OFF commanded, and the pulse is not repeated.
TEST_F(Reconciliation, FailedWriteKeepsOrDropsThePulseAsTheOrderOfStepsSays) {
    struct Case {
        const char* what;
        std::string code;
        int firstOutput, output;
        QString spec;
        QString lidoAfter, comAfter; // "PUL" in StCom: tried again at the next frame
    };
    const std::vector<Case> cases{
        {"set 01, changed after the write", "010", 3, 0, "PC05", "OFF", "PUL"},
        {"Tove unit C, changed after the write", "020", 3, 0, "PC05", "OFF", "PUL"},
        {"Tove unit L, changed before the write", "020", 3, 0, "PL05", "PUL", "OFF"},
        {"Vica unit C, changed before the write", "040", 2, 2, "PC05", "PUL", "OFF"},
        {"Vica unit L, changed before the write", "040", 2, 2, "PL05", "PUL", "OFF"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const int first = addModule(*c, k.code, "12345");
        const int row = first + k.firstOutput + k.output;
        command(first, k.firstOutput, k.output, "PUL", k.spec);
        c->failWrites(true);
        EXPECT_THROW(arrive(*c, frameOf(k.code)), net::NetError);
        EXPECT_EQ(k.lidoAfter, cell(col::StLido, row));
        EXPECT_EQ(k.comAfter, cell(col::StCom, row));
        // Writes are allowed again and pending output is drained, so the next case starts from a
        // working connection.
        c->failWrites(false);
        c->takeOutput();
        resetTable();
    }
}

TEST_F(Reconciliation, ModuleIsAnsweredWhateverLeadingZerosItsStoredSerialHas) {
    // The frame's serial is 0004212; the rows may hold the same number written otherwise. The
    // frame still closes with the first five characters of the stored serial.
    struct Case {
        QString stored;
        std::string numPuro;
    };
    for (const auto& k : std::vector<Case>{{"0004212", "00042"}, {"4212", "4212"}}) {
        SCOPED_TRACE(k.stored.toStdString());
        const int first = addModule(*c, "012", "00042");
        // Every row of the block gets the rewritten serial, so the lookup cannot match on the text
        // registration wrote.
        for (int r = first; r < first + 3; ++r)
            set(col::Numero, r, k.stored);
        // With 4212 stored, its first five characters are the whole string, so the frame is one
        // character shorter.
        EXPECT_EQ("<VOLKZUW9990000000" + k.numPuro + ">\r\n",
                  send(*c, statusFrame("012", "00042")));
        resetTable();
    }
}

// A frame with a valid 012 code still gets no answer when the rows hold a model text that no known
// model has.
TEST_F(Reconciliation, UnknownModelTextGetsNoFrame) {
    const int first = addModule(*c, "012", "12345");
    for (int r = first; r < first + 3; ++r)
        set(col::Modelo, r, "OUTRO");
    EXPECT_EQ("", send(*c, frameOf("012")));
}
