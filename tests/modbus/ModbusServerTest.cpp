// The Modbus server on loopback, read by libmodbus's own client, abused by raw sockets, and its
// coil writes carried out through the command path with their event and audit rows.
#include "modbus/ModbusServer.h"
#include "modbus/ModbusService.h"

#include "audit/AuditTrail.h"
#include "core/Database.h"
#include "operator/CommandGate.h"
#include "operator/OperatorFixture.h"
#include "operator/RemoteConsent.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvara::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A raw TCP client: what a hostile or broken client sends.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send(const Bytes& b) {
        return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // What arrives within the limit; empty with closed() true when the server closed.
    Bytes receive(std::chrono::milliseconds limit = 5s) {
        pollfd p{fd_, POLLIN, 0};
        Bytes out;
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return out;
        std::uint8_t buffer[512];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        closed_ = n <= 0;
        if (n > 0)
            out.assign(buffer, buffer + n);
        return out;
    }
    // True when the server closes the connection within the limit.
    bool closedWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            receive(100ms);
            if (closed_)
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

Bytes adu(std::uint8_t unit, Bytes pdu, int length = -1) {
    const int len = length >= 0 ? length : static_cast<int>(pdu.size()) + 1;
    Bytes b{0x00,
            0x07,
            0x00,
            0x00,
            static_cast<std::uint8_t>(len >> 8),
            static_cast<std::uint8_t>(len & 0xFF),
            unit};
    for (const std::uint8_t byte : pdu) // (insert of an empty range trips GCC 12's bounds check)
        b.push_back(byte);
    return b;
}

// libmodbus's own client on one unit.
class Client {
public:
    Client(std::uint16_t port, int unit) {
        ctx_ = modbus_new_tcp("127.0.0.1", port);
        modbus_set_response_timeout(ctx_, 5, 0);
        connected_ = modbus_connect(ctx_) == 0;
        modbus_set_slave(ctx_, unit);
    }
    ~Client() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    bool connected() const { return connected_; }
    modbus_t* ctx() { return ctx_; }
    // 0 when it worked, else the exception code (or -1 for any other failure).
    int exceptionOf(int rc) const {
        if (rc >= 0)
            return 0;
        return errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 0x20 ? errno - MODBUS_ENOBASE
                                                                       : -1;
    }
    int inputBits(int address, int n, std::uint8_t* out) {
        return exceptionOf(modbus_read_input_bits(ctx_, address, n, out));
    }
    int inputRegisters(int address, int n, std::uint16_t* out) {
        return exceptionOf(modbus_read_input_registers(ctx_, address, n, out));
    }
    int writeBit(int address, bool on) {
        return exceptionOf(modbus_write_bit(ctx_, address, on ? 1 : 0));
    }

private:
    modbus_t* ctx_ = nullptr;
    bool connected_ = false;
};

// A module at unit 1: I/O 1-2 inputs, 3-4 outputs, one analog channel.
std::shared_ptr<const ModbusImage> smallImage(bool connected = true) {
    auto image = std::make_shared<ModbusImage>();
    UnitImage u{1, QStringLiteral("0000640"), true, {}};
    u.module.serial = u.serial;
    u.module.connected = connected;
    using K = ModuleImage::Kind;
    u.module.kinds = {K::Input, K::Input, K::Coil, K::Coil, K::None};
    u.module.states = {1, 0, 0, 1, 0};
    u.module.scaled = {12.5f};
    u.module.raw = {125};
    image->units[1] = u;
    return image;
}

class ModbusServerTest : public ::testing::Test {
protected:
    ModbusServer server{ModbusServer::Limits{
        .partialTimeoutMs = 300, .idleTimeoutMs = 60000, .maxWaitingWrites = 64}};
    ModbusSettings settings;

    void SetUp() override {
        settings.enabled = true;
        settings.port = 0;
        settings.address = QStringLiteral("127.0.0.1");
        server.start(settings);
        server.setImage(smallImage());
    }
    // A well-behaved client reads its unit while the abuse goes on.
    void expectReadsStillAnswered() {
        Client c(server.port(), 1);
        ASSERT_TRUE(c.connected());
        for (int i = 0; i < 20; ++i) {
            std::uint8_t bits[2] = {};
            ASSERT_EQ(0, c.inputBits(0, 2, bits));
            EXPECT_EQ(1, bits[0]);
        }
    }
};

TEST_F(ModbusServerTest, LibmodbusClientReadsTheImageAndGetsEachException) {
    Client c(server.port(), 1);
    ASSERT_TRUE(c.connected());
    std::uint8_t bits[4] = {};
    ASSERT_EQ(0, c.inputBits(0, 2, bits));
    EXPECT_EQ(1, bits[0]);
    EXPECT_EQ(0, bits[1]);
    ASSERT_EQ(0, c.exceptionOf(modbus_read_bits(c.ctx(), 2, 2, bits)));
    EXPECT_EQ(0, bits[0]);
    EXPECT_EQ(1, bits[1]);
    std::uint16_t regs[2] = {};
    ASSERT_EQ(0, c.inputRegisters(0, 2, regs));
    EXPECT_FLOAT_EQ(12.5f, modbus_get_float_abcd(regs));
    ASSERT_EQ(0, c.inputRegisters(100, 1, regs));
    EXPECT_EQ(125, regs[0]);

    EXPECT_EQ(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, c.inputBits(0, 3, bits));
    EXPECT_EQ(MODBUS_EXCEPTION_ILLEGAL_FUNCTION,
              c.exceptionOf(modbus_read_registers(c.ctx(), 0, 1, regs)));
    EXPECT_EQ(MODBUS_EXCEPTION_ILLEGAL_FUNCTION, c.writeBit(2, true)) << "writes are off";
    server.setImage(smallImage(false));
    EXPECT_EQ(MODBUS_EXCEPTION_GATEWAY_TARGET, c.inputBits(0, 1, bits));
    // Settings swapped while it runs: the float's words come the other way round.
    server.setImage(smallImage());
    settings.swappedFloats = true;
    server.setPolicy(settings);
    ASSERT_EQ(0, c.inputRegisters(0, 2, regs));
    EXPECT_FLOAT_EQ(12.5f, modbus_get_float_cdab(regs));
}

// Each hostile input on a connection of its own, while a good client reads.
TEST_F(ModbusServerTest, HostileFramesGetTheirAnswerOrLoseTheirConnectionAlone) {
    struct Case {
        const char* name;
        Bytes bytes;
        Bytes reply; // expected; empty: the server closes the connection
    };
    const Case cases[] = {
        {"protocol id not Modbus", {0, 1, 0, 9, 0, 6, 1, 4, 0, 0, 0, 1}, {}},
        {"length 0", adu(1, {}, 0), {}},
        {"length over 254", adu(1, {4, 0, 0, 0, 1}, 300), {}},
        {"length lies: promises more and stops", adu(1, {4, 0, 0, 0, 1}, 100), {}},
        {"unknown function", adu(1, {0x2B, 0x0E, 1, 0}), {0, 7, 0, 0, 0, 3, 1, 0xAB, 0x01}},
        {"read past the map", adu(1, {2, 0, 1, 0, 4}), {0, 7, 0, 0, 0, 3, 1, 0x82, 0x02}},
        {"126 registers", adu(1, {4, 0, 0, 0, 126}), {0, 7, 0, 0, 0, 3, 1, 0x84, 0x03}},
        {"2001 bits", adu(1, {2, 0, 0, 0x07, 0xD1}), {0, 7, 0, 0, 0, 3, 1, 0x82, 0x03}},
        {"length longer than the read",
         adu(1, {4, 0, 0, 0, 1, 9, 9}),
         {0, 7, 0, 0, 0, 3, 1, 0x84, 0x03}},
    };
    for (const Case& c : cases) {
        RawClient raw(server.port());
        ASSERT_TRUE(raw.connected()) << c.name;
        ASSERT_TRUE(raw.send(c.bytes)) << c.name;
        if (c.reply.empty())
            EXPECT_TRUE(raw.closedWithin(3s)) << c.name;
        else
            EXPECT_EQ(c.reply, raw.receive()) << c.name;
        expectReadsStillAnswered();
    }
    EXPECT_GE(server.counts().closedMalformed, 3u);
    EXPECT_GE(server.counts().closedIdle, 1u);
}

TEST_F(ModbusServerTest, RequestsSplitAcrossSegmentsAndPipelinedAreEachAnswered) {
    RawClient raw(server.port());
    const Bytes one = adu(1, {2, 0, 0, 0, 2});
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    ASSERT_TRUE(raw.send(Bytes(two.begin(), two.begin() + 5)));
    std::this_thread::sleep_for(50ms); // a segment boundary inside the header
    ASSERT_TRUE(raw.send(Bytes(two.begin() + 5, two.end())));
    Bytes got;
    for (int i = 0; i < 10 && got.size() < 20; ++i) {
        const Bytes b = raw.receive();
        got.insert(got.end(), b.begin(), b.end());
    }
    const Bytes reply = {0, 7, 0, 0, 0, 4, 1, 2, 1, 0x01};
    Bytes both = reply;
    both.insert(both.end(), reply.begin(), reply.end());
    EXPECT_EQ(both, got);
}

TEST_F(ModbusServerTest, ClientOutsideTheAllowedNetworksIsClosedAtOnce) {
    settings.clients = *parseClientNetworks(QStringLiteral("10.0.0.0/8"));
    server.setPolicy(settings);
    RawClient raw(server.port());
    // The server may close it before the request is even sent: the send may fail.
    static_cast<void>(raw.send(adu(1, {2, 0, 0, 0, 1})));
    EXPECT_TRUE(raw.closedWithin(2s));
    EXPECT_TRUE(eventually([&] { return server.counts().refusedClients >= 1; }, 5s));
    // Allowed again: 127.0.0.1 alone.
    settings.clients = *parseClientNetworks(QStringLiteral("127.0.0.1"));
    server.setPolicy(settings);
    expectReadsStillAnswered();
}

TEST_F(ModbusServerTest, AThousandConnectionsStayWithinTheLimitAndLockNoClientOut) {
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 1000; ++i)
        flood.push_back(std::make_unique<RawClient>(server.port()));
    // Each taken by the server: accepted, or closed at once past the limit.
    EXPECT_TRUE(eventually(
        [&] {
            const ModbusServerCounts n = server.counts();
            return n.accepted + n.overLimit >= 1000;
        },
        20s));
    EXPECT_LE(server.counts().open, settings.maxConnections);
    // The flood's connections asked nothing: after their grace, a real client takes one's place.
    // (The last of them were taken just now, so the grace is waited for from here.)
    // (A raw one: libmodbus's client waits with select, which takes no descriptor past 1023.)
    std::this_thread::sleep_for(600ms);
    RawClient late(server.port());
    ASSERT_TRUE(late.send(adu(1, {2, 0, 0, 0, 2})));
    EXPECT_EQ((Bytes{0, 7, 0, 0, 0, 4, 1, 2, 1, 0x01}), late.receive());
    EXPECT_LE(server.counts().open, settings.maxConnections);
}

TEST_F(ModbusServerTest, ClientThatNeverReadsItsAnswersIsClosedAndDelaysNoOne) {
    RawClient greedy(server.port());
    ::fcntl(greedy.fd(), F_SETFL, O_NONBLOCK);
    const Bytes request = adu(1, {4, 0, 100, 0, 1});
    Bytes burst;
    for (int i = 0; i < 200; ++i)
        burst.insert(burst.end(), request.begin(), request.end());
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::future<void> reader = std::async(std::launch::async, [&] {
        while (std::chrono::steady_clock::now() < end && server.counts().closedSendFailed == 0)
            expectReadsStillAnswered();
    });
    while (std::chrono::steady_clock::now() < end && server.counts().closedSendFailed == 0) {
        if (::send(greedy.fd(), burst.data(), burst.size(), MSG_NOSIGNAL) < 0)
            std::this_thread::sleep_for(5ms);
    }
    reader.get();
    EXPECT_EQ(1u, server.counts().closedSendFailed);
    expectReadsStillAnswered();
}

// The panel's side: a Vica whose outputs take Modbus writes through the command gate.
class ModbusWrites : public OperatorTest {
protected:
    AuditTrail audit;
    std::optional<CommandGate> gate;
    std::optional<ModbusService> service;
    std::optional<Database> db;

    void SetUp() override {
        OperatorTest::SetUp();
        start(100, 10);
        audit.open(path);
        gate.emplace(table, run->events, &audit);
        gate->setRemoteConsent({{"1234503", "2"}, {"1234503", "3"}});
        db.emplace(path);
        service.emplace(table, *gate);
        ModbusSettings s;
        s.enabled = true;
        s.port = freePort();
        s.address = QStringLiteral("127.0.0.1");
        s.writes = true;
        service->apply(s);
        ASSERT_TRUE(service->problem().isEmpty()) << service->problem().toStdString();
        // The rest of the Vica's block, so that the module is whole.
        std::vector<PointRow> rest;
        for (int n = kRowsUsed + 1; n <= 11; ++n)
            rest.push_back({.numero = "1234503",
                            .ip = "10.0.0.9",
                            .modelo = "VOLK-Vica",
                            .io = QString::number(n),
                            .stLido = "D/A 01",
                            .tipo = "SAIDA ANC"});
        appendRows(table, rest);
        service->refreshImage(&*db);
    }
    // The write on a client thread while this one steps the service as the panel's timer does.
    int write(int address, bool on) {
        std::future<int> result = std::async(std::launch::async, [&] {
            Client c(service->server().port(), 1);
            return c.connected() ? c.writeBit(address, on) : -1;
        });
        while (result.wait_for(10ms) != std::future_status::ready)
            service->step(&*db, 0);
        return result.get();
    }
    std::vector<AuditRow> auditRows() {
        service->carryOutWrites(); // the refusals of the server's own, after the last answer
        audit.flush();
        return AuditTrail::query(path, {});
    }
};

TEST_F(ModbusWrites, CoilWriteCommandsTheOutputWithItsEventAndAuditRow) {
    EXPECT_EQ(0, write(1, true)); // I/O 2, the "SAIDA DIG"
    EXPECT_EQ(QStringLiteral("ON"), cell(col::StCom, SaidaDig));
    const auto events =
        sqlRows(path, QStringLiteral("SELECT Tipo_evento, Descricao FROM BD_Eventos"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(QStringLiteral("ON"), events.back().at(1));
    const auto rows = auditRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(origem::Modbus, rows.back().entry.origem);
    EXPECT_EQ(resultado::Aceito, rows.back().entry.resultado);
    EXPECT_TRUE(rows.back().entry.quem.startsWith(QStringLiteral("127.0.0.1:")));

    // Until the module reports it, the output is busy: the client may try again.
    EXPECT_EQ(MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, write(1, false));
}

TEST_F(ModbusWrites, RefusedWritesAnswerTheirExceptionAndLeaveAnAuditRow) {
    // The pulsed output I/O 3 goes on as a pulse; without a pulse time it is refused.
    EXPECT_EQ(MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, write(2, true));
    setCell(col::Valor, SaidaDigP, QStringLiteral("PC05"));
    service->refreshImage(&*db);
    EXPECT_EQ(0, write(2, true));
    EXPECT_EQ(QStringLiteral("PUL"), cell(col::StCom, SaidaDigP));
    // A point with a command password is never written over Modbus.
    setCell(col::Senha, SaidaDig, QStringLiteral("1234"));
    EXPECT_EQ(MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, write(1, true));
    // Without the point's consent.
    setCell(col::Senha, SaidaDig, QString());
    gate->setRemoteConsent({});
    EXPECT_EQ(MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE, write(1, true));
    EXPECT_EQ(QStringLiteral("OFF"), cell(col::StCom, SaidaDig));
    // An input is not a coil.
    EXPECT_EQ(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS, write(0, true));
    // A silent module.
    setCell(col::Evento, 0, QStringLiteral("Desconectado"));
    service->refreshImage(&*db);
    EXPECT_EQ(MODBUS_EXCEPTION_GATEWAY_TARGET, write(1, true));
    const auto rows = auditRows();
    int refused = 0;
    for (const AuditRow& r : rows)
        if (r.entry.origem == origem::Modbus && r.entry.resultado == resultado::Recusado)
            ++refused;
    EXPECT_EQ(5, refused) << "the server's own refusals are audited too";
}

} // namespace
} // namespace telvara::test
