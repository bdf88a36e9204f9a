// The control plane's rejection body and challenge answer decoders on arbitrary bytes: decoding must not
// crash, and a decoded value must read back the same from its encoding.
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"

#include <cstdlib>

using lumorra::host::HostControlPlaneError;
using lumorra::host::HostControlPlaneRejection;
using lumorra::host::HostControlPlaneWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto rejection = HostControlPlaneRejection::decode(bytes)) {
        if (HostControlPlaneRejection::decode(lumorra::core::asBytes(rejection->encode())) != rejection) std::abort();
    }
    try {
        const auto challenge = HostControlPlaneWire::decodeChallenge(bytes);
        const std::string encoded = HostControlPlaneWire::encodeChallenge(challenge);
        if (HostControlPlaneWire::decodeChallenge(lumorra::core::asBytes(encoded)) != challenge) std::abort();
    } catch (const HostControlPlaneError&) {
    }
    return 0;
}
