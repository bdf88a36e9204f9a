#pragma once

// Letter case and trimming that several modules share. Each helper names the unit it works on: bytes,
// code points or user-perceived characters (grapheme clusters), since the same input can trim
// differently by code point and by character.

#include <string>
#include <string_view>
#include <vector>

namespace lumorra::core {

// "A"..."Z" to "a"..."z"; every other byte, UTF-8 sequences included, unchanged. For text whose letters
// are ASCII by definition (URL schemes and hosts); other text wants full Unicode lower-casing.
std::string asciiLowercased(std::string_view text);

// The text without code points of the Unicode White_Space property (spaces, tabs, line breaks) at either
// end. A combining mark after a space stays; ill-formed bytes end the trim.
std::string_view trimmedWhiteSpaceByCodePoint(std::string_view text) noexcept;

// The pieces of the text between code points of the Unicode White_Space property, empty pieces
// dropped, as views into the text. Ill-formed bytes are not white space: they stay inside a piece.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view text);

// Whether a user-perceived character is white space, judged by its first code point: "\r\n" and a space
// carrying a combining mark both are. False for the empty text and for ill-formed bytes.
bool isWhiteSpaceGrapheme(std::string_view grapheme) noexcept;

// The text without the user-perceived characters at either end for which `strip` holds.
std::string_view trimmedGraphemes(std::string_view text, bool (*strip)(std::string_view) noexcept);

// The text without white-space characters (isWhiteSpaceGrapheme) at either end: a space and the
// combining mark it carries go together.
inline std::string_view trimmedWhiteSpaceByGrapheme(std::string_view text) {
    return trimmedGraphemes(text, isWhiteSpaceGrapheme);
}

// `text` as XML character data: "&" first, so the entities written for "<" and ">" are not escaped again.
// Quotes stay as they are (element text only).
std::string xmlEscaped(std::string_view text);

}  // namespace lumorra::core
