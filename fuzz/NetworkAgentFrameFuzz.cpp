// The agent WebSocket's frame decoder on arbitrary text: it must not crash, and text over the frame cap
// never gives a frame (inbound frames have no encoder to read back through).
#include "LumorraNetwork/cloud/NetworkAgentFrameCodec.h"

#include <cstdlib>
#include <string>
#include <string_view>

using lumorra::network::NetworkAgentFrameCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)NetworkAgentFrameCodec::decode(text);
    // The same text padded past the cap (whitespace a parser would skip) is refused unparsed.
    if (size <= NetworkAgentFrameCodec::maximumFrameBytes && size > 0 && size % 64 == 0) {
        std::string padded(text);
        padded.resize(NetworkAgentFrameCodec::maximumFrameBytes + 1, ' ');
        if (NetworkAgentFrameCodec::decode(padded)) std::abort();
    }
    return 0;
}
