#include "jobs/PlistNodes.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace lumorra::mackit {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailer = 32;

// `width` bytes at `at`, big-endian; none past the end or wider than eight bytes.
std::optional<std::uint64_t> bigEndian(Bytes bytes, std::uint64_t at, std::uint64_t width) {
    if (width == 0 || width > 8 || at > bytes.size() || width > bytes.size() - at) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

// A binary list: every dictionary object the offset table lists, and the string object each of its keys
// names. The objects of a list the library accepts do not overlap, so a well-formed list has fewer keys
// than bytes; a list whose keys add up to more is one made to be slow, and is refused as well.
bool binaryKeyHoldsNul(Bytes bytes) {
    if (bytes.size() < kBinaryMagic.size() + kTrailer) return false;  // the library refuses it
    const std::uint64_t end = bytes.size() - kTrailer;
    const std::uint64_t offsetWidth = bytes[end + 6];
    const std::uint64_t refWidth = bytes[end + 7];
    const auto count = bigEndian(bytes, end + 8, 8);
    const auto table = bigEndian(bytes, end + 24, 8);
    if (!count || !table || offsetWidth == 0 || offsetWidth > 8 || refWidth == 0 || refWidth > 8) return false;
    if (*table > end || *count > (end - *table) / offsetWidth) return false;
    const auto offsetOf = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
        if (index >= *count) return std::nullopt;
        const auto offset = bigEndian(bytes, *table + index * offsetWidth, offsetWidth);
        if (!offset || *offset >= end) return std::nullopt;
        return offset;
    };
    // The object's kind (its marker's high half) and length; the length follows as an integer object
    // when the low half is 15. `at` moves past the marker and that integer.
    const auto lengthAt = [&](std::uint64_t& at) -> std::optional<std::uint64_t> {
        const std::uint64_t small = bytes[at] & 0x0F;
        ++at;
        if (small != 0x0F) return small;
        if (at >= end || (bytes[at] & 0xF0) != 0x10) return std::nullopt;
        const std::uint64_t width = std::uint64_t{1} << (bytes[at] & 0x0F);
        const auto length = bigEndian(bytes, at + 1, width);
        if (!length) return std::nullopt;
        at += 1 + width;
        return length;
    };
    const auto stringHoldsNul = [&](std::uint64_t offset) {
        const std::uint8_t kind = bytes[offset] >> 4;
        if (kind != 0x5 && kind != 0x6) return false;  // not a text: the library refuses the key
        std::uint64_t at = offset;
        const auto length = lengthAt(at);
        const std::uint64_t unit = kind == 0x5 ? 1 : 2;
        if (!length || at > end || *length > (end - at) / unit) return false;
        for (std::uint64_t i = 0; i < *length; ++i) {
            const std::uint8_t* first = bytes.data() + at + i * unit;
            if (first[0] == 0 && (unit == 1 || first[1] == 0)) return true;
        }
        return false;
    };
    std::uint64_t budget = bytes.size();
    for (std::uint64_t index = 0; index < *count; ++index) {
        const auto offset = offsetOf(index);
        if (!offset || (bytes[*offset] >> 4) != 0xD) continue;
        std::uint64_t at = *offset;
        const auto entries = lengthAt(at);
        if (!entries || at > end || *entries > (end - at) / refWidth) continue;
        if (*entries > budget) return true;
        budget -= *entries;
        for (std::uint64_t entry = 0; entry < *entries; ++entry) {
            const auto key = bigEndian(bytes, at + entry * refWidth, refWidth);
            const auto keyOffset = key ? offsetOf(*key) : std::nullopt;
            if (keyOffset && stringHoldsNul(*keyOffset)) return true;
        }
    }
    return false;
}

// An XML list: the text of every <key> element, CDATA included.
bool xmlKeyHoldsNul(Bytes bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::size_t open = text.find("<key"); open != std::string_view::npos; open = text.find("<key", open + 4)) {
        const std::size_t after = open + 4;
        if (after >= text.size() || (text[after] != '>' && text[after] != ' ' && text[after] != '\t' &&
                                     text[after] != '\n' && text[after] != '\r'))
            continue;  // another element's name that starts with "key"
        const std::size_t tagEnd = text.find('>', after);
        if (tagEnd == std::string_view::npos) return false;
        if (text[tagEnd - 1] == '/') continue;  // <key/>
        const std::size_t close = text.find("</key", tagEnd);
        const std::size_t length = close == std::string_view::npos ? close : close - tagEnd - 1;
        const std::string_view content = text.substr(tagEnd + 1, length);
        if (content.find('\0') != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

bool plistKeyHoldsNul(std::span<const std::uint8_t> bytes) {
    const bool binary = bytes.size() >= kBinaryMagic.size() &&
                        std::memcmp(bytes.data(), kBinaryMagic.data(), kBinaryMagic.size()) == 0;
    return binary ? binaryKeyHoldsNul(bytes) : xmlKeyHoldsNul(bytes);
}

plist_t parsePlist(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max() || plistKeyHoldsNul(bytes))
        return nullptr;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    return root;
}

}  // namespace lumorra::mackit
