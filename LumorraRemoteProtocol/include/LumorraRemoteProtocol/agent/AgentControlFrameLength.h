#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::protocol {

// The frame of both control sockets: a 4-byte big-endian body length (1 to `maximum`), then the body.
struct AgentControlFrameLength {
    static constexpr std::uint32_t maximum = 524288;

    // The header followed by `body`; badFrame for an empty body or one above `maximum`.
    static std::vector<std::uint8_t> encode(std::span<const std::uint8_t> body);
    // The body length; badFrame unless `header` is exactly 4 bytes holding 1 to `maximum`.
    static std::uint32_t decodeLength(std::span<const std::uint8_t> header);
};

}  // namespace lumorra::protocol
