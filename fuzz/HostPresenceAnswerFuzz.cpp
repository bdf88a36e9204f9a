// The presence and leave answer decoders on arbitrary bytes: decoding must not crash, and a decoded
// receipt must read back the same from its encoding.
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostPresenceWire.h"

#include <cstdlib>

using lumorra::host::HostControlPlaneError;
using lumorra::host::HostPresenceWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const auto receipt = HostPresenceWire::decodeAnswer(bytes);
        const std::string encoded = HostPresenceWire::encodeAnswer(receipt);
        if (HostPresenceWire::decodeAnswer(lumorra::core::asBytes(encoded)) != receipt) std::abort();
    } catch (const HostControlPlaneError&) {
    }
    try {
        HostPresenceWire::decodeLeaveAnswer(bytes);
    } catch (const HostControlPlaneError&) {
    }
    return 0;
}
