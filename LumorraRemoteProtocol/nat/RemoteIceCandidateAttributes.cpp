#include "LumorraRemoteProtocol/nat/RemoteIceCandidateAttributes.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/text/TextCase.h"

#include <cstdint>

namespace lumorra::protocol {

namespace {

bool isUnicodeWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of the white-space character at `offset`, or 0 when there is none there.
std::size_t whiteSpaceLength(std::string_view text, std::size_t offset) noexcept {
    const std::size_t length = core::utf8SequenceLength(text, offset);
    if (length == 0) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[offset + i]); };
    char32_t scalar = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) scalar = (scalar << 6) | (byte(i) & 0x3F);
    return isUnicodeWhiteSpace(scalar) ? length : 0;
}

}  // namespace

std::optional<std::string> RemoteIceCandidateAttributes::type(std::string_view candidate) {
    bool afterMarker = false;
    std::size_t offset = 0;
    while (offset < candidate.size()) {
        if (const std::size_t space = whiteSpaceLength(candidate, offset)) {
            offset += space;
            continue;
        }
        std::size_t end = offset;
        while (end < candidate.size() && whiteSpaceLength(candidate, end) == 0) ++end;
        const std::string_view token = candidate.substr(offset, end - offset);
        if (afterMarker) return detail::lowercased(token);
        afterMarker = token == "typ";
        offset = end;
    }
    return std::nullopt;
}

}  // namespace lumorra::protocol
