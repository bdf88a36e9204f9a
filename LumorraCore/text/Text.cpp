/*
 * Small text helpers for lowercasing, trimming, splitting and XML escaping. Trimming comes in two
 * grains, by code point and by user-perceived character, and both return views into the caller's
 * text. White space is Unicode's, tested one code point at a time, and ill-formed bytes never
 * count as such.
 */
#include "LumorraCore/text/Text.h"

#include "LumorraCore/text/Utf8.h"

#include <unicode/uchar.h>

namespace lumorra::core {

namespace {
bool isWhiteSpace(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
}  // namespace

// Bytes outside A to Z stay as they are, so multi-byte UTF-8 sequences survive.
std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string_view trimmedWhiteSpaceByCodePoint(std::string_view text) noexcept {
    // The prefix must be gone before the suffix is measured: in an all-blank text both would cover
    // everything, and the same bytes would be removed twice.
    text.remove_prefix(utf8PrefixWhile(text, isWhiteSpace));
    text.remove_suffix(utf8SuffixWhile(text, isWhiteSpace));
    return text;
}

// `start` marks the current piece and `offset` the scan. For "a  b" the first space flushes "a",
// the second finds an empty piece and adds nothing, and the end flushes "b".
std::vector<std::string_view> splitAtWhiteSpace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t offset = 0;
    const auto flush = [&](std::size_t end) {
        if (end > start) pieces.push_back(text.substr(start, end - start));
    };
    while (offset < text.size()) {
        const std::size_t length = utf8SequenceLength(text, offset);
        // An ill-formed byte stays in its piece; going on by one byte finds the next good
        // sequence.
        if (length == 0) {
            ++offset;
            continue;
        }
        // Cut to one code point, so that a run of spaces is handled one at a time.
        const std::size_t space = utf8PrefixWhile(text.substr(offset, length), isWhiteSpace);
        if (space > 0) {
            flush(offset);
            start = offset + length;
        }
        offset += length;
    }
    flush(text.size());
    return pieces;
}

// Only the first code point decides, so a space carrying a combining mark counts too.
bool isWhiteSpaceGrapheme(std::string_view grapheme) noexcept { return utf8PrefixWhile(grapheme, isWhiteSpace) > 0; }

std::string_view trimmedGraphemes(std::string_view text, bool (*strip)(std::string_view) noexcept) {
    const auto characters = graphemeClusters(text);
    std::size_t first = 0;
    while (first < characters.size() && strip(characters[first])) ++first;
    std::size_t last = characters.size();
    while (last > first && strip(characters[last - 1])) --last;
    // Nothing is left, or there was nothing; characters[last - 1] below needs at least one.
    if (first == last) return {};
    const std::size_t begin = static_cast<std::size_t>(characters[first].data() - text.data());
    const std::size_t end = static_cast<std::size_t>(characters[last - 1].data() - text.data()) + characters[last - 1].size();
    return text.substr(begin, end - begin);
}

// Works byte by byte because no byte of a multi-byte UTF-8 sequence equals an ASCII sign. One pass
// keeps the added "&" from being escaped again. Quotes pass through unchanged.
std::string xmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace lumorra::core
