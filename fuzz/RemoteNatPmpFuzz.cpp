// NAT-PMP responses from arbitrary bytes. A public address must come from exactly 12 bytes, be public
// and read back as the four bytes at offset 8; a mapping must come from at least 16 bytes, have three
// non-zero fields and equal the big-endian values at offsets 8, 10 and 12.
#include "LumorraRemoteProtocol/nat/RemoteNatPmp.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPortMapPolicy.h"

#include <cstdlib>
#include <string>

using lumorra::protocol::RemoteNatPmp;
using lumorra::protocol::RemoteNatPortMapPolicy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    if (const auto address = RemoteNatPmp::parsePublicAddressResponse(input)) {
        if (size != 12 || !RemoteNatPortMapPolicy::isPublicIPv4(*address)) std::abort();
        const std::string expected = std::to_string(data[8]) + "." + std::to_string(data[9]) + "." +
                                     std::to_string(data[10]) + "." + std::to_string(data[11]);
        if (*address != expected) std::abort();
    }

    if (const auto mapping = RemoteNatPmp::parseMapResponse(input)) {
        if (size < 16 || mapping->internalPort == 0 || mapping->externalPort == 0 || mapping->lifetimeSeconds == 0)
            std::abort();
        const auto at16 = [&](std::size_t at) { return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]); };
        const std::uint32_t lifetime = (std::uint32_t{at16(12)} << 16) | at16(14);
        if (mapping->internalPort != at16(8) || mapping->externalPort != at16(10) || mapping->lifetimeSeconds != lifetime)
            std::abort();
    }
    return 0;
}
