/*
 * Makes version 4 UUIDs from random bytes and converts UUIDs to and from the 36-character text
 * form. Both random() forms fill 16 bytes and pass them through version4, differing only in their
 * source.
 */
#include "LumorraCore/crypto/Uuid.h"

#include "LumorraCore/crypto/Random.h"

namespace lumorra::core {

namespace {

Uuid version4(std::array<std::uint8_t, 16> bytes) {
    // Six bits are fixed and 122 stay random: 0xFF here becomes 0x4F, and 0xFF in byte 8 becomes
    // 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::string text(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before these bytes, giving groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    secureRandomFill(bytes);
    return version4(bytes);
}

Uuid Uuid::random(Random& source) {
    std::array<std::uint8_t, 16> bytes{};
    source.fill(bytes);
    return version4(bytes);
}

std::optional<Uuid> Uuid::fromText(std::string_view text) noexcept {
    // This size keeps the reads below in bounds: 32 digits and 4 hyphens move at from 0 to exactly
    // 36. Version and variant are not checked.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[at++] != '-') return std::nullopt;
        }
        const int high = hexValue(text[at++]);
        const int low = hexValue(text[at++]);
        // Tested before the shift, since hexValue gives -1 for a character that is no hex digit.
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return Uuid(bytes);
}

std::string Uuid::upperText() const { return text(bytes_, "0123456789ABCDEF"); }

std::string Uuid::lowerText() const { return text(bytes_, "0123456789abcdef"); }

}  // namespace lumorra::core
