#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace lumorra::protocol::RemoteFileNaming {

namespace {

constexpr std::int64_t kNameBytes = RemoteFileTransferLimits::maximumNameBytes;
constexpr std::size_t kLongestExtension = 16;
constexpr std::string_view kDefaultStem = "file";
constexpr std::int64_t kLastCollisionFreeIndex = 999;
constexpr std::int64_t kLastKeepBothIndex = 9'999;
constexpr std::uint64_t kFirstRandomIndex = 10'000;
constexpr std::uint64_t kLastRandomIndex = 999'999;

struct SplitView {
    std::string_view stem;
    std::string_view ext;
};

SplitView splitView(std::string_view name) noexcept {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    const std::size_t extBytes = name.size() - dot - 1;
    if (extBytes < 1 || extBytes > kLongestExtension) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string suffixOf(std::string_view ext) { return ext.empty() ? std::string() : "." + std::string(ext); }

// The stem truncated to leave room for `marker`, followed by it.
std::string withMarker(std::string_view stem, const std::string& marker) {
    return truncated(stem, kNameBytes - static_cast<std::int64_t>(marker.size())) + marker;
}

bool isReplacedScalar(char32_t c) noexcept {
    if (c == U'/' || c == U':' || c == U'\\') return true;
    const std::int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Category Z, tab, line feed to carriage return and next line.
bool isTrimmedScalar(char32_t c) noexcept {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const std::int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// `text` must be well-formed.
std::string replacedScalars(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && isReplacedScalar(static_cast<char32_t>(c)))
            out.push_back('_');
        else
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

std::string_view trimmed(std::string_view text) noexcept {
    text.remove_prefix(core::utf8PrefixWhile(text, isTrimmedScalar));
    text.remove_suffix(core::utf8SuffixWhile(text, isTrimmedScalar));
    return text;
}

// Uniform in [first, last] without modulo bias.
std::uint64_t uniformIndex(core::Random& random, std::uint64_t first, std::uint64_t last) {
    const std::uint64_t span = last - first + 1;
    const std::uint64_t biased = (0 - span) % span;  // 2^64 mod span: the low values that would repeat
    std::uint64_t draw = random.uint64();
    while (draw < biased) draw = random.uint64();
    return first + draw % span;
}

}  // namespace

bool isValidWireName(std::string_view name) noexcept {
    // Linux names are bytes: a name that is not UTF-8 could not be written into any listing.
    return !name.empty() && static_cast<std::int64_t>(name.size()) <= kNameBytes && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
           core::isValidUtf8(name);
}

bool isValidPath(std::span<const std::string> path) noexcept {
    return static_cast<std::int64_t>(path.size()) <= RemoteFileTransferLimits::maximumPathDepth &&
           std::all_of(path.begin(), path.end(), [](const std::string& name) { return isValidWireName(name); });
}

Split split(std::string_view name) {
    const SplitView view = splitView(name);
    return {std::string(view.stem), std::string(view.ext)};
}

std::string truncated(std::string_view name, std::int64_t maxBytes) {
    if (static_cast<std::int64_t>(name.size()) <= maxBytes) return std::string(name);
    const SplitView parts = splitView(name);
    const std::string suffix = suffixOf(parts.ext);
    const std::int64_t room = maxBytes - static_cast<std::int64_t>(suffix.size());
    // A boundary depends only on the text before it and the one character after it, so the characters
    // that can fit are found in a window of the stem: a long name costs no more than a short one.
    const std::size_t window = static_cast<std::size_t>(std::max<std::int64_t>(room + 4, 0));
    std::string kept;
    for (const std::string_view character : core::graphemeClusters(parts.stem.substr(0, window))) {
        if (static_cast<std::int64_t>(kept.size() + character.size()) > room) break;
        kept.append(character);
    }
    if (kept.empty()) kept = kDefaultStem;
    return kept + suffix;
}

std::string indexedName(std::string_view name, std::int64_t index) {
    if (index < 2) return std::string(name);
    const SplitView parts = splitView(name);
    return withMarker(parts.stem, " (" + std::to_string(index) + ")" + suffixOf(parts.ext));
}

std::string sanitized(std::string_view name, std::string_view fallback) {
    const std::string replaced = replacedScalars(core::repairedUtf8(name));
    // White space and dots go in turns until neither leads, so no mix of them ("\u00A0. .x") leaves a
    // hidden name behind. Whole characters go, so a dot carrying a combining mark leaves no mark behind.
    std::string_view clean = replaced;
    for (;;) {
        clean = trimmed(clean);
        std::size_t dots = 0;
        for (const std::string_view character : core::graphemeClusters(clean)) {
            if (character.front() != '.') break;
            dots += character.size();
        }
        if (dots == 0) break;
        clean.remove_prefix(dots);
    }
    return truncated(clean.empty() ? fallback : clean, kNameBytes);
}

std::string collisionFreeName(std::string_view name, const ExistsPredicate& exists, core::Random& random) {
    const std::string clean = sanitized(name, kDefaultStem);
    if (!exists(clean)) return clean;
    for (std::int64_t index = 2; index <= kLastCollisionFreeIndex; ++index) {
        std::string candidate = indexedName(clean, index);
        if (!exists(candidate)) return candidate;
    }
    const SplitView parts = splitView(clean);
    return withMarker(parts.stem, " " + core::Uuid::random(random).upperText().substr(0, 8) + suffixOf(parts.ext));
}

std::string keepBothName(std::string_view name, const ExistsPredicate& exists, core::Random& random) {
    const std::string given(name);
    if (!exists(given)) return given;
    for (std::int64_t index = 2; index <= kLastKeepBothIndex; ++index) {
        std::string candidate = indexedName(name, index);
        if (!exists(candidate)) return candidate;
    }
    return indexedName(name, static_cast<std::int64_t>(uniformIndex(random, kFirstRandomIndex, kLastRandomIndex)));
}

}  // namespace lumorra::protocol::RemoteFileNaming
