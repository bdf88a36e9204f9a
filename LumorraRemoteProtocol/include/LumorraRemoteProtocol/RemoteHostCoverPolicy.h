#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumorra::protocol {

// Shared rules for the small JPEG of a computer's desktop picture shown on its card.
struct RemoteHostCoverPolicy {
    static constexpr int maxEdge = 1280;
    // 96,000 bytes, not 96 KiB.
    static constexpr std::size_t maxBytes = 96000;
    static constexpr std::array<std::uint8_t, 3> jpegMagic{0xFF, 0xD8, 0xFF};

    // 3 to maxBytes bytes that begin with the JPEG magic; nothing else is inspected.
    static bool isAcceptableJpeg(std::span<const std::uint8_t> bytes) noexcept;
};

}  // namespace lumorra::protocol
