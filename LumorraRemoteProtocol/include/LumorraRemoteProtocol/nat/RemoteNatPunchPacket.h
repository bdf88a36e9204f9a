#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumorra::protocol {

// A punch datagram: exactly 20 bytes, a 4-byte magic ("LMP1" request, "LMR1" reply) and a 16-byte token.
struct RemoteNatPunchPacket {
    enum class Kind { request, response };

    static constexpr std::size_t tokenLength = 16;

    Kind kind = Kind::request;
    std::vector<std::uint8_t> token;

    // A token that is not exactly 16 bytes is written as 16 zero bytes.
    static std::vector<std::uint8_t> encodeRequest(std::span<const std::uint8_t> token);
    static std::vector<std::uint8_t> encodeResponse(std::span<const std::uint8_t> token);

    // Present only for exactly 20 bytes that begin with one of the two magics.
    static std::optional<RemoteNatPunchPacket> decode(std::span<const std::uint8_t> datagram);

    bool operator==(const RemoteNatPunchPacket&) const = default;
};

}  // namespace lumorra::protocol
