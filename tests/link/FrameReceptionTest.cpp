/*
 * Tests how incoming bytes become status frames and what the link engine does with them.
 * FrameCollector tests feed byte arrivals one by one and compare the optional frame each returns.
 * The Reception tests use LinkFixture, whose engine works over in-memory connections and a shared
 * table and UI recorder. There, arrive and send push bytes through IdTCPServer1Execute, and the
 * tests then check table cells, the caption, counters and the answer written back. Connect,
 * Exception and Disconnect events are driven directly on the engine to check the caption and the
 * Portuguese status texts.
 */
#include "LinkFixture.h"

#include "link/FrameCollector.h"

#include <climits>
#include <stdexcept>

using namespace telvara;
using namespace telvara::test;

namespace {
// Adds nothing to LinkFixture; it only gives the TEST_F cases their own suite name.
class Reception : public LinkFixture {};

// The frame as collected: positions 1 up to the last non-zero one.
std::string collected(const StatusFrame& f) {
    // Positions start at 1; position 0 is never read.
    std::string s;
    // Stops at the first zero byte or at kMaxFramePosition, whichever comes first. A three-byte
    // frame "ab>" yields "ab>".
    for (int p = 1; p <= kMaxFramePosition && f.at(p) != 0; ++p)
        s += static_cast<char>(f.at(p));
    return s;
}
} // namespace

TEST(FrameCollector, CutsFramesOutOfArrivals) {
    // Thirty-six bytes is the longest frame the collector takes when no '>' comes, as the cases
    // below show.
    const std::string a36(36, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> arrivals;
        std::vector<std::string> frames; // one per arrival; "-" for none
    };
    // Each expected frame excludes the opening '<' but keeps the closing '>'.
    const std::vector<Case> cases{
        {"a whole frame", {"<ab>"}, {"ab>"}},
        {"bytes before the '<' drop the arrival", {"x<ab>", "<cd>"}, {"-", "cd>"}},
        {"cut after the '<'", {"<", "ab>"}, {"-", "ab>"}},
        {"cut in the middle", {"<ab", "cd>"}, {"-", "abcd>"}},
        {"cut in three", {"<a", "b", "c>"}, {"-", "-", "abc>"}},
        {"the rest of the arrival after a frame is dropped", {"<ab><cd>", "<ef>"}, {"ab>", "ef>"}},
        {"the rest of a cut frame's last arrival too",
         {"<ab", "c><de>", "<fg>"},
         {"-", "abc>", "fg>"}},
        {"36 bytes without '>' are a frame", {"<" + a36 + "tail", "<b>"}, {a36, "b>"}},
        {"36 bytes over two arrivals",
         {"<" + a36.substr(0, 20), a36.substr(20) + "zz"},
         {"-", a36}},
        {"an empty arrival changes nothing", {"<a", "", "b>"}, {"-", "-", "ab>"}},
    };
    // Each case gets a fresh collector, so no partial frame carries over from an earlier case.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        FrameCollector collector;
        for (std::size_t i = 0; i < k.arrivals.size(); ++i) {
            const auto f = collector.feed(bytesOf(k.arrivals[i]));
            // An arrival that completes no frame is compared as "-".
            EXPECT_EQ(k.frames[i], f ? collected(*f) : "-") << "arrival " << i;
        }
        // Every case ends on a completed frame, so nothing may be left half-collected.
        EXPECT_FALSE(collector.collecting());
    }
}

// 0x3E is the ASCII code of '>'. In a "020" frame a byte of 0x3E at position 12 is kept as data
// and the frame closes at 24. In a "012" frame the same byte closes the frame, so position 13 is
// empty.
TEST(FrameCollector, ToveOutputByteOf0x3EIsAStateOthersEndTheFrameThere) {
    StatusFrameBuilder tove("020", 25);
    tove.text(19, "00001").at(12, 0x3E);
    FrameCollector collector;
    auto f = collector.feed(bytesOf(tove.withClose(24)));
    ASSERT_TRUE(f);
    EXPECT_EQ(0x3E, f->at(12));
    EXPECT_EQ('>', f->at(24));

    StatusFrameBuilder lira("012", 21);
    lira.text(15, "00001").at(12, 0x3E);
    f = collector.feed(bytesOf(lira.withClose(20)));
    ASSERT_TRUE(f);
    EXPECT_EQ(0x3E, f->at(12));
    EXPECT_EQ(0, f->at(13)) << "the frame ends at the status byte";
}

// A full "040" frame fills all 36 positions. Negative positions, positions past 36 and both int
// extremes throw std::out_of_range.
TEST(FrameCollector, PositionsOutsideTheFrameThrow) {
    FrameCollector collector;
    const auto frame = collector.feed(bytesOf(statusFrame("040", "00001")));
    ASSERT_TRUE(frame);
    EXPECT_EQ(36, frame->length);
    EXPECT_EQ('1', frame->at(36));
    for (int p : {-1, 37, 100, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(p);
        EXPECT_THROW((void)frame->at(p), std::out_of_range);
    }
}

TEST_F(Reception, FirstContactMarksTheCaptionOnce) {
    table.caption = kBareCaption;
    table.captionMayBeBare = true;
    auto c = connect();
    engine.IdTCPServer1Connect(*c);
    EXPECT_EQ(kBareCaption + " - 10.0.0.1", table.caption);
    EXPECT_EQ(QStringList{kBareCaption + " - 10.0.0.1"}, ui.captions);
    EXPECT_EQ(1, ui.count("stopNoConnectionTimer"));
    EXPECT_EQ(0, table.Total_disp);
    // The grid refresh timer starts only once a frame has been read.
    EXPECT_FALSE(table.TimerAtualizaGrid_Enabled) << "nothing read yet";

    auto second = std::make_shared<MemoryConnection>("10.0.0.6", "192.168.0.2");
    connections.add(second);
    engine.IdTCPServer1Connect(*second);
    EXPECT_EQ(kBareCaption + " - 10.0.0.1", table.caption);
    send(*c, statusFrame("012", "00001"));
    // A "012" module takes three rows.
    EXPECT_EQ(3, table.Total_disp);
    send(*second, statusFrame("012", "00002"));
    // Registering the second module rewrites the caption with that connection's second address and
    // the new row total, 3 + 3 = 6.
    EXPECT_EQ(kBareCaption + " - 192.168.0.2 - 6", table.caption) << "registration, not a mark";
    EXPECT_EQ(1, ui.count("stopNoConnectionTimer"));
}

// A frame arriving with no prior connect event still marks the bare caption. It is then
// registered, so the caption ends with the row count 3.
TEST_F(Reception, FrameOnABareCaptionMarksItAndIsProcessed) {
    table.caption = kBareCaption;
    auto c = connect();
    send(*c, statusFrame("012", "00001"));
    EXPECT_EQ(3, table.Total_disp);
    EXPECT_EQ(kBareCaption + " - 10.0.0.1 - 3", table.caption);
    EXPECT_EQ(1, ui.count("stopNoConnectionTimer"));
}

// Serials 00001 to 00041 are sent. After forty entries the list restarts, so only slot 1 holds the
// 41st entry, "00041" followed by "12", and the later slots are cleared.
TEST_F(Reception, ReceivedSerialsListHoldsAtMostFortyAndThenStartsOver) {
    auto c = connect();
    for (int k = 1; k <= 41; ++k)
        send(*c, statusFrame("012", QString("%1").arg(k, 5, 10, QChar('0')).toStdString()));
    EXPECT_EQ(1, table.cont_vetor);
    EXPECT_EQ("0004112", table.Vetor_NSRec[1]);
    for (int k = 2; k <= 41; ++k)
        EXPECT_EQ("", table.Vetor_NSRec[k]) << k;
    EXPECT_TRUE(table.TimerAtualizaGrid_Enabled);
}

// Rx1 counts processed frames for the module: 2 after the double frame, 3 after the long one and 4
// after the cut one.
TEST_F(Reception, FrameBoundaries) {
    auto c = connect();
    const int first = addModule(*c, "012", "00001");

    // Two frames in one arrival: the second is dropped with the rest of it.
    send(*c, statusFrame("012", "00001", 1, 0) + statusFrame("012", "00001", 0, 0));
    EXPECT_EQ("ON", cell(col::StLido, first));
    EXPECT_EQ("2", cell(col::Rx1, first));

    // No '>' within 36 bytes: the 36 are the frame, the tail is dropped.
    StatusFrameBuilder longFrame("012", 60);
    // A status byte of 0 reads the output OFF. This is only possible because the frame did not end
    // at position 12.
    longFrame.text(15, "00001").at(12, 0);
    send(*c, longFrame.bytes);
    EXPECT_EQ("OFF", cell(col::StLido, first));
    EXPECT_EQ("3", cell(col::Rx1, first));

    // A frame cut between two arrivals is processed once, when its rest comes.
    const std::string frame = statusFrame("012", "00001", 1, 0);
    // The first 14 bytes are held, so no answer is written and no count changes until the rest
    // arrives.
    EXPECT_FALSE(arrive(*c, frame.substr(0, 14)));
    EXPECT_EQ("", c->takeOutput());
    EXPECT_EQ("3", cell(col::Rx1, first));
    EXPECT_TRUE(arrive(*c, frame.substr(14)));
    EXPECT_EQ("ON", cell(col::StLido, first));
    EXPECT_EQ("4", cell(col::Rx1, first));
    EXPECT_EQ("<VOLKZUW999000000000001>\r\n", c->takeOutput());

    // A status byte of 0x3E ends the frame there: the serial number reads as zero bytes.
    EXPECT_THROW(arrive(*c, statusFrame("012", "00001", 0x3E, 0)), LinkError);
    EXPECT_EQ(3, table.Total_disp);
}

// 0x3E is 0b00111110, so bits 1 to 5 set outputs 2 to 6. Output rows start at first + 3, so row
// first + 3 (output 1) stays OFF and rows first + 4 to first + 8 go ON.
TEST_F(Reception, ToveOutputByteOf0x3EIsAStateNotTheEnd) {
    auto c = connect();
    const int first = addModule(*c, "020", "00001");
    send(*c, statusFrame("020", "00001", 0, 0x3E)); // outputs 2 to 6 ON
    EXPECT_EQ("OFF", cell(col::StLido, first + 3));
    for (int r = first + 4; r <= first + 8; ++r)
        EXPECT_EQ("ON", cell(col::StLido, r));
    EXPECT_EQ("2", cell(col::Rx1, first));
}

// An arrival with bytes before '<' is dropped whole. arrive returns false, no answer is sent and
// the state stays OFF.
TEST_F(Reception, BytesBeforeTheFrameStartAreDiscarded) {
    auto c = connect();
    addModule(*c, "012", "00001");
    EXPECT_FALSE(arrive(*c, "xx" + statusFrame("012", "00001", 1, 0)));
    EXPECT_EQ("OFF", cell(col::StLido, 0));
    EXPECT_EQ("", c->takeOutput());
    // Nothing of it stays behind to spoil the next frame.
    send(*c, statusFrame("012", "00001", 1, 0));
    EXPECT_EQ("ON", cell(col::StLido, 0));
}

// Each NetError kind gets its own status text naming the peer address. The connection counter
// label goes from 1 back to 0 on disconnect.
TEST_F(Reception, ConnectionEventsReachTheLabelsInPortuguese) {
    auto c = connect();
    engine.IdTCPServer1Connect(*c);
    EXPECT_EQ("1", ui.totalConec.last());
    using Kind = net::NetError::Kind;
    const std::vector<std::pair<net::NetError, QString>> errors{
        {net::NetError(Kind::Closed, "Connection closed by peer"),
         "Conexão encerrada pelo módulo 10.0.0.5"},
        {net::NetError(Kind::SendTimeout, "Send timed out"),
         "Conexão com 10.0.0.5 encerrada: o módulo não recebe as respostas"},
        {net::NetError(Kind::SendQueueFull, "Send queue full"),
         "Conexão com 10.0.0.5 encerrada: respostas demais à espera do módulo"},
        {net::NetError(Kind::Idle, "No frame received for 60 s"),
         "Conexão com 10.0.0.5 encerrada: nenhum quadro recebido em 60 s"},
        {net::NetError(Kind::Failed, "Connection reset by peer"),
         "Erro de rede na conexão com 10.0.0.5"},
    };
    for (const auto& [error, text] : errors) {
        engine.IdTCPServer1Exception(*c, error);
        EXPECT_EQ(text, ui.status.last());
    }
    // A frame that cannot be processed says why in its own words.
    engine.IdTCPServer1Exception(*c, LinkError("'x' não é um número inteiro válido"));
    EXPECT_EQ("'x' não é um número inteiro válido", ui.status.last());
    engine.connectionRefused("10.0.0.9", 512);
    EXPECT_EQ("Limite de 512 conexões de módulos atingido: conexão de 10.0.0.9 recusada",
              ui.status.last());

    connections.remove(c.get());
    engine.IdTCPServer1Disconnect(*c);
    EXPECT_EQ("0", ui.totalConec.last());
}

// A disconnected connection delivers no frame, so no module is registered.
TEST_F(Reception, ClosedConnectionReadsNothing) {
    auto c = connect();
    c->disconnect();
    EXPECT_FALSE(arrive(*c, statusFrame("012", "00001")));
    EXPECT_EQ(0, table.Total_disp);
}
