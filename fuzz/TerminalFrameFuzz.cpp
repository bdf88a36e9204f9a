// The terminal frame codec on arbitrary bytes, decoded on both data channels with and without the native
// flag. Nothing may crash; a decoded frame must encode again and decode to the same frame. Re-encoding may
// only fail where the compact header text outgrows a limit the original text met (an exponent such as
// "1e9" is written out in full).
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <cstdlib>
#include <span>
#include <string_view>

using lumorra::protocol::TerminalFrame;
using lumorra::protocol::TerminalJSON;
using lumorra::protocol::TerminalWireCodec;
using lumorra::protocol::TerminalWireError;
using lumorra::protocol::TerminalWireFault;

namespace {

bool outgrowsALimit(const TerminalFrame& frame, std::string_view channel) {
    const std::string text = lumorra::core::writeCanonicalJson(
        TerminalJSON(frame.header).toJson(), lumorra::core::CanonicalJsonOptions{lumorra::core::JsonSlash::unescaped});
    const std::size_t limit =
        channel == TerminalWireCodec::control ? TerminalWireCodec::controlFrameLimit : TerminalWireCodec::outputFrameLimit;
    return text.size() > TerminalWireCodec::headerLimit || 8 + text.size() + frame.payload.size() > limit;
}

void roundTrip(std::span<const std::uint8_t> bytes, std::string_view channel, bool native) {
    TerminalFrame frame;
    try {
        frame = TerminalWireCodec::decode(bytes, channel, native);
    } catch (const lumorra::core::Error&) {
        return;
    }
    std::vector<std::uint8_t> again;
    try {
        again = TerminalWireCodec::encode(frame, native);
    } catch (const TerminalWireError& error) {
        if (error.kind() == TerminalWireFault::invalidFrame && outgrowsALimit(frame, channel)) return;
        std::abort();
    }
    if (TerminalWireCodec::decode(again, channel, native) != frame) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const std::string_view channel : {TerminalWireCodec::control, TerminalWireCodec::output}) {
        roundTrip(bytes, channel, false);
        roundTrip(bytes, channel, true);
    }
    return 0;
}
