#pragma once

#include "LumorraCore/crypto/SecretMemory.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::core {

// Standard alphabet with "=" padding (RFC 4648 section 4).
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict: length a multiple of 4, padding only at the end and only as much as needed, no line breaks
// or other whitespace, and the unused bits of the last character zero. nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// The same for a secret: the text (as bytes) and the decoded bytes stay in wiped memory.
SecretBytes base64EncodeSecret(std::span<const std::uint8_t> bytes);
std::optional<SecretBytes> base64DecodeSecret(std::span<const std::uint8_t> text);

// URL- and file-safe alphabet ("-", "_") without padding (RFC 4648 section 5).
std::string base64UrlEncode(std::span<const std::uint8_t> bytes);

// Strict: no "=" at all, no whitespace, a length that unpadded base64 can have (not 1 mod 4), and
// the unused bits of the last character zero. nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

}  // namespace lumorra::core
