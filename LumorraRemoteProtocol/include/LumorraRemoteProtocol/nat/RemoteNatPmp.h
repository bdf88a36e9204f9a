#pragma once

#include "LumorraRemoteProtocol/nat/RemoteNatPmpMapping.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::protocol {

// The NAT-PMP messages the host exchanges with its default gateway (RFC 6886): the public-address and
// UDP-mapping requests and their success responses. All fields are big-endian. The parsers answer
// absent for anything they do not accept and never throw.
struct RemoteNatPmp {
    RemoteNatPmp() = delete;

    // 00 00: version 0, opcode 0.
    static const std::vector<std::uint8_t>& publicAddressRequest() noexcept;

    // The 12-byte UDP mapping request. A lifetime of 0 deletes the mapping and always suggests external
    // port 0; otherwise the suggestion is `externalPort`, or the internal port when none is given.
    static std::vector<std::uint8_t> mapRequest(std::uint16_t internalPort, std::uint32_t lifetimeSeconds,
                                                std::optional<std::uint16_t> externalPort = std::nullopt);

    // The gateway's address in dotted decimal, from exactly 12 bytes of version 0, opcode 128 and result 0,
    // and only when the address is public (a gateway behind another NAT reports a private one).
    static std::optional<std::string> parsePublicAddressResponse(std::span<const std::uint8_t> datagram);

    // The mapping from at least 16 bytes of version 0, opcode 129 and result 0 whose ports and lifetime
    // are all non-zero; bytes after the sixteenth are ignored. The internal port is not compared with
    // the one asked for: that is the caller's check.
    static std::optional<RemoteNatPmpMapping> parseMapResponse(std::span<const std::uint8_t> datagram);
};

}  // namespace lumorra::protocol
