#pragma once

#include "ring/protocol/RecordingID.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumorra::ring::detail {

// Little-endian reads at fixed offsets of one packet. Callers check the packet's length first; a read
// past the end is a programming fault, and gives zeros rather than reading out of bounds.
class PacketReader {
public:
    explicit PacketReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    std::size_t size() const noexcept { return bytes_.size(); }
    std::uint8_t u8(std::size_t at) const noexcept { return at < bytes_.size() ? bytes_[at] : 0; }
    std::uint16_t u16(std::size_t at) const noexcept {
        return static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8));
    }
    std::int16_t i16(std::size_t at) const noexcept { return static_cast<std::int16_t>(u16(at)); }
    std::uint32_t u32(std::size_t at) const noexcept {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    }
    RecordingID id(std::size_t at) const { return RecordingID{bytesAt(at, 16)}; }
    std::vector<std::uint8_t> bytesAt(std::size_t at, std::size_t count) const {
        if (at > bytes_.size() || count > bytes_.size() - at) return std::vector<std::uint8_t>(count, 0);
        return {bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_.begin() + static_cast<std::ptrdiff_t>(at + count)};
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace lumorra::ring::detail
