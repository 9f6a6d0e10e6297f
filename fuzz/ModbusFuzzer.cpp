// Feeds an arbitrary byte stream to the Modbus server's framing as a client's connection would,
// and every whole request to the parser and the map of a VOLK-Sela (unit 1) and a VOLK-Vica
// (unit 2): a frame never claims more bytes than a request can have, and every answer is data
// within the protocol's bounds, a write of the unit's own outputs, or one of the server's
// exceptions.

#include "modbus/ModbusImage.h"
#include "modbus/ModbusProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

using namespace telvara;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "modbus framing: %s\n", what);
    std::abort();
}

const ModbusImage& image() {
    static const ModbusImage built = [] {
        using K = ModuleImage::Kind;
        ModbusImage i;
        UnitImage sela{1, QStringLiteral("0064014"), true, {}};
        sela.module.connected = true;
        sela.module.kinds = {K::Input, K::Input, K::Input, K::Input,
                             K::Coil,  K::Coil,  K::Coil,  K::Coil};
        sela.module.states = {1, 0, 1, 1, 0, 1, 0, 0};
        i.units[1] = sela;
        UnitImage vica{2, QStringLiteral("0074140"), true, {}};
        vica.module.connected = true;
        vica.module.kinds = {K::Input, K::Input, K::Coil, K::Coil, K::Coil, K::None,
                             K::None,  K::None,  K::None, K::None, K::None};
        vica.module.states = std::vector<std::uint8_t>(11, 0);
        vica.module.scaled = {33.3f, 1.0f, 0.0f, 50.0f};
        vica.module.raw = {333, 1000, 0, 500};
        i.units[2] = vica;
        i.units[3] = UnitImage{3, QStringLiteral("0000812"), false, {}};
        return i;
    }();
    return built;
}

bool isServerException(std::uint8_t e) {
    return e == mbex::IllegalFunction || e == mbex::IllegalAddress || e == mbex::IllegalValue ||
           e == mbex::GatewayPath || e == mbex::GatewayTarget;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> rest(data, size);
    ReadData read;
    while (!rest.empty()) {
        const FrameCut cut = cutFrame(rest);
        if (cut.state == FrameCut::Malformed)
            return 0; // the server closes the connection here
        if (cut.state == FrameCut::Incomplete) {
            if (cut.length > kMaxAdu)
                broken("an incomplete frame promises more than a request holds");
            return 0;
        }
        if (cut.length < kMbapHeader + 1 || cut.length > kMaxAdu ||
            static_cast<std::size_t>(cut.length) > rest.size())
            broken("a whole frame out of bounds");
        const ParsedRequest parsed = parseRequest(rest.first(static_cast<std::size_t>(cut.length)));
        rest = rest.subspan(static_cast<std::size_t>(cut.length));
        if (parsed.exception != 0) {
            if (parsed.exception != mbex::IllegalFunction && parsed.exception != mbex::IllegalValue)
                broken("a parse exception other than 01 or 03");
            continue;
        }
        const ModbusRequest& r = parsed.request;
        for (bool writes : {false, true}) {
            const Answer a = answerRequest(r, image(), {writes, writes}, read);
            if (a.exception != 0) {
                if (!isServerException(a.exception) || !a.coils.empty())
                    broken("an exception the server does not give, or one with a write");
                continue;
            }
            if (a.isWrite()) {
                if (!writes)
                    broken("a write with writes off");
                const UnitImage* u = image().unit(r.unit);
                if (!u || a.coils.size() != r.quantity)
                    broken("a write of another unit or another number of coils");
                for (const auto& [io, on] : a.coils)
                    if (io < 1 || io > static_cast<int>(u->module.kinds.size()) ||
                        u->module.kinds[static_cast<std::size_t>(io - 1)] !=
                            ModuleImage::Kind::Coil)
                        broken("a write of a point that is not an output");
            } else if (r.quantity > (r.function == 0x04 ? kMaxReadRegisters : kMaxReadBits)) {
                broken("a read past the protocol's bounds");
            }
        }
    }
    return 0;
}
