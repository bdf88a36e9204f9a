#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumorra::fuzzing {

// Reads a fuzz input as a script of small values; past the end every value reads as zero and every
// piece as empty, so any input is a whole script.
class FuzzInput {
public:
    explicit FuzzInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool empty() const noexcept { return bytes_.empty(); }
    std::uint8_t byte() noexcept {
        if (bytes_.empty()) return 0;
        const std::uint8_t value = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return value;
    }
    // Big-endian; the reads are sequenced, high part first.
    std::uint16_t u16() noexcept {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>((high << 8) | byte());
    }
    std::uint32_t u32() noexcept {
        const std::uint32_t high = u16();
        return (high << 16) | u16();
    }
    std::span<const std::uint8_t> take(std::size_t count) noexcept {
        const std::size_t n = std::min(count, bytes_.size());
        const auto piece = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return piece;
    }
    std::span<const std::uint8_t> rest() noexcept { return take(bytes_.size()); }
    std::string text(std::size_t count) {
        const auto piece = take(count);
        return std::string(piece.begin(), piece.end());
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace lumorra::fuzzing
