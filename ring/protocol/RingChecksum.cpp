#include "ring/protocol/RingChecksum.h"

#include <zlib.h>

namespace lumorra::ring::RingProtocol {

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t seed) noexcept {
    // zlib answers a null buffer with the initial value 0, not with the seed.
    if (bytes.empty()) return seed;
    return static_cast<std::uint32_t>(::crc32_z(seed, bytes.data(), bytes.size()));
}

}  // namespace lumorra::ring::RingProtocol
