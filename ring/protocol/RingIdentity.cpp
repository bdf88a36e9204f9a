/*
 * Derives a fixed-size identity from text by hashing it, and creates and parses migration codes,
 * which carry 16 bytes as hex digits.
 */
#include "ring/protocol/RingIdentity.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "ring/protocol/RecordingID.h"

#include <algorithm>
#include <cctype>

namespace lumorra::ring::RingProtocol {

Identity identity(std::string_view text) {
    const std::string_view trimmed = core::trimmedWhiteSpaceByCodePoint(text);
    std::string canonical(trimmed);
    // A UUID is hashed in lower case so that both spellings give the same identity; other text
    // keeps its case, so there "A" and "a" differ.
    if (const auto uuid = core::Uuid::fromText(trimmed)) canonical = uuid->lowerText();
    const auto digest = core::Sha256::hash(core::asBytes(canonical));
    Identity out{};
    std::copy_n(digest.begin(), out.size(), out.begin());
    return out;
}

std::optional<std::string> newMigrationCode() {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = core::secureRandomBytes(16);
    } catch (const core::Error&) {
        return std::nullopt;
    }
    const std::string hex = core::hexEncode(bytes);
    std::string code;
    // Sixteen bytes give 32 hex digits, which eight groups of four use up exactly; group 1 takes
    // digits 4 to 7.
    for (std::size_t group = 0; group < 8; ++group) {
        if (group) code.push_back('-');
        for (std::size_t i = 0; i < 4; ++i)
            code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[group * 4 + i]))));
    }
    return code;
}

// Dashes and white space may stand anywhere, so a code typed with other grouping still parses.
std::optional<std::array<std::uint8_t, 16>> migrationCode(std::string_view text) {
    std::string digits;
    for (const std::string_view piece : core::splitAtWhiteSpace(text))
        for (const char c : piece)
            if (c != '-') digits.push_back(c);
    const auto id = RecordingID::fromHex(digits);
    if (!id) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(id->bytes.begin(), bytes.size(), bytes.begin());
    // An all-zero code is refused like a malformed one.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return bytes;
}

}  // namespace lumorra::ring::RingProtocol
