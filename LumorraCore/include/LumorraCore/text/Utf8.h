#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::core {

// Byte length of the well-formed UTF-8 sequence that starts at `offset` (1 to 4), or 0 when the bytes
// there are ill-formed: overlong forms, surrogates (U+D800..U+DFFF), values above U+10FFFF, stray
// continuation bytes and truncated sequences are all ill-formed. Also 0 when `offset` is at the end.
std::size_t utf8SequenceLength(std::string_view text, std::size_t offset) noexcept;

// Offset of the first byte that does not begin a well-formed sequence, or std::string_view::npos.
std::size_t firstInvalidUtf8(std::string_view text) noexcept;

bool isValidUtf8(std::string_view text) noexcept;
bool isValidUtf8(std::span<const std::uint8_t> bytes) noexcept;

// The text with every ill-formed part replaced by U+FFFD: one replacement for each maximal prefix of
// a well-formed sequence, or for a single byte that begins none (the Unicode practice, as decoders of
// outside text do). Never shorter than the input.
std::string repairedUtf8(std::string_view text);

// User-perceived characters (extended grapheme clusters, ICU): "e" + U+0301 and a ZWJ emoji family
// each count as one. Ill-formed bytes count as U+FFFD each.
std::size_t graphemeCount(std::string_view utf8);
// The same characters as views into the text, in order (what graphemeCount counts).
std::vector<std::string_view> graphemeClusters(std::string_view utf8);
// The end offset (in UTF-16 units) of each user-perceived character of well-formed UTF-16, in order.
// ICU reads the units where they are and keeps no copy of them, so this suits text that is a secret.
std::vector<std::size_t> graphemeEndsUTF16(std::span<const std::uint16_t> units);

// Unicode Normalization Form C (ICU). Ill-formed bytes become U+FFFD. Throws Error if ICU fails.
std::string nfc(std::string_view utf8);

// Byte length of the longest prefix (suffix) whose code points all satisfy `keep`; ill-formed bytes end it.
std::size_t utf8PrefixWhile(std::string_view text, bool (*keep)(char32_t)) noexcept;
std::size_t utf8SuffixWhile(std::string_view text, bool (*keep)(char32_t)) noexcept;

// The bytes of a text, for the byte-oriented encoders.
inline std::span<const std::uint8_t> asBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace lumorra::core
