#pragma once

#include <cstdint>
#include <span>

namespace lumorra::ring::RingProtocol {

// zlib's CRC-32 continued from `seed`: seed 0 gives the plain CRC-32, and feeding pieces in order, each
// with the previous result as its seed, gives the CRC-32 of their concatenation. Empty bytes return the seed.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t seed = 0) noexcept;

}  // namespace lumorra::ring::RingProtocol
