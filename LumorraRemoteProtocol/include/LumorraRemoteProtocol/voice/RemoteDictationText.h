#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol::RemoteDictationText {

// Whether the first scalar of the character is Chinese, Japanese or Korean script (or full-width form).
bool isCJK(std::string_view character) noexcept;

// The pieces in order, empty ones skipped, with one space between two pieces only when neither side
// of the seam is CJK or whitespace.
std::string join(const std::vector<std::string>& pieces);

// The dictation as typed: one line per line break, each trimmed of spaces and tabs, empty lines
// dropped, the lines joined; no line break remains.
std::string typedText(std::string_view text);

}  // namespace lumorra::protocol::RemoteDictationText
