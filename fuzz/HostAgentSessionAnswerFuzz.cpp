// The agent-session claim and state answer decoders on arbitrary bytes: decoding must not crash, and a
// decoded claim must read back the same from its encoding.
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"

#include <cstdlib>

using lumorra::host::HostControlPlaneError;
using lumorra::host::HostControlPlaneWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const auto session = HostControlPlaneWire::decodeAgentClaim(bytes);
        const std::string encoded = HostControlPlaneWire::encodeAgentClaim(session);
        if (HostControlPlaneWire::decodeAgentClaim(lumorra::core::asBytes(encoded)) != session) std::abort();
    } catch (const HostControlPlaneError&) {
    }
    try {
        const auto closed = HostControlPlaneWire::decodeAgentState(bytes);
        if (HostControlPlaneWire::decodeAgentState(bytes) != closed) std::abort();
    } catch (const HostControlPlaneError&) {
    }
    return 0;
}
