// The claim answer decoder and its checks on arbitrary bytes, over HTTP and as the room delivers it:
// neither may crash, and a decoded answer must decode the same again from its own bytes.
#include "LumorraRemoteMac/controlplane/HostClaimWire.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"

#include <cstdlib>

using lumorra::host::HostClaimWire;
using lumorra::host::HostControlPlaneError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const auto response = HostClaimWire::decode(bytes);
        if (HostClaimWire::decode(bytes) != response) std::abort();
        try {
            const auto claim = HostClaimWire::validatedClaim(response);
            if (HostClaimWire::validatedClaim(response) != claim) std::abort();
        } catch (const HostControlPlaneError&) {
        }
    } catch (const HostControlPlaneError&) {
    }
    try {
        (void)HostClaimWire::roomClaim(bytes);
    } catch (const HostControlPlaneError&) {
    }
    return 0;
}
