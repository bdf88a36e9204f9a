// The input codec on arbitrary bytes: it must not crash or throw anything but its own and the JSON
// layer's errors, and an accepted event must encode and decode back to itself. Re-encoding may only
// grow past the limit ("/" is written escaped), which the codec reports as too large.
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <cstdlib>

using lumorra::protocol::RemoteInputCodec;
using lumorra::protocol::RemoteInputEvent;
using lumorra::protocol::RemoteWireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RemoteInputEvent event;
    try {
        event = RemoteInputCodec::decode(std::span<const std::uint8_t>(data, size));
    } catch (const lumorra::core::Error&) {
        return 0;
    }
    std::vector<std::uint8_t> wire;
    try {
        wire = RemoteInputCodec::encode(event);
    } catch (const RemoteWireError& error) {
        if (error.kind() == RemoteWireError::Kind::messageTooLarge && size > RemoteInputCodec::maximumBytes / 2) return 0;
        std::abort();
    }
    if (RemoteInputCodec::decode(wire) != event) std::abort();
    return 0;
}
