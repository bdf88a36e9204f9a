#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::core {

enum class HexCase { any, lowerOnly };

// Lower-case base16 (RFC 4648 section 8, in lower case).
std::string hexEncode(std::span<const std::uint8_t> bytes);

// Strict: even length and hex digits only (no spaces, no prefix); upper case is refused under
// HexCase::lowerOnly. Returns nullopt for anything else.
std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text, HexCase letters = HexCase::any);

}  // namespace lumorra::core
