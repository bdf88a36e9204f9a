#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::ring::RingProtocol {

using Identity = std::array<std::uint8_t, 16>;

// The 16-byte form of an account or installation identifier: the first half of the SHA-256 of the text
// trimmed of Unicode white space, a UUID text first written in lower case so that its case and the
// space around it do not matter.
Identity identity(std::string_view text);

// A fresh migration code from the secure random source: eight groups of four upper-case hex digits
// joined by "-" (39 characters); nullopt when the source fails.
std::optional<std::string> newMigrationCode();

// A code as a person typed or pasted it: white space and "-" anywhere are dropped, the 32 hex digits
// left (either case) give its 16 bytes; nullopt for anything else and for all zeros.
std::optional<std::array<std::uint8_t, 16>> migrationCode(std::string_view text);

}  // namespace lumorra::ring::RingProtocol
