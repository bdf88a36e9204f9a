/*
 * Turns bytes into lowercase hex and back, two digits per byte with the high half first. Decoding
 * is all or nothing: an odd length or one bad digit gives nullopt, while empty text gives an empty
 * vector.
 */
#include "LumorraCore/text/Hex.h"

namespace lumorra::core {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Lowercase letters are accepted in either mode, capitals only with HexCase::any.
int digitValue(char c, HexCase letters) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (letters == HexCase::any && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hexEncode(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text, HexCase letters) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = digitValue(text[2 * i], letters);
        const int low = digitValue(text[2 * i + 1], letters);
        // Both digits are checked before they are combined, as -1 would otherwise spoil the byte.
        // "4f" gives 4 << 4 | 15 = 79.
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

}  // namespace lumorra::core
