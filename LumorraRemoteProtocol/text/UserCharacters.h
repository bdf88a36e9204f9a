#pragma once

// Character classes over user-perceived characters (core::graphemeClusters) for the controller's text
// models; white space and trimming are core::isWhiteSpaceGrapheme and core::trimmedGraphemes.

#include <string>
#include <string_view>

namespace lumorra::protocol::detail {

// The first scalar of the text; U+FFFD for ill-formed bytes, 0 for the empty text.
char32_t firstScalar(std::string_view text) noexcept;

// By the first scalar of the character (so "\r\n" is one line break).
bool isLineBreakCharacter(std::string_view character) noexcept;   // U+000A...U+000D, U+0085, U+2028, U+2029
bool isSpaceOrTabCharacter(std::string_view character) noexcept;  // general category Zs, or U+0009

// Canonical equivalence: equal once both are in NFC.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace lumorra::protocol::detail
