#include "wire/WireText.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <unicode/uchar.h>

#include <string>

namespace lumorra::protocol::detail {

namespace {
bool isNotControl(char32_t scalar) {
    const std::int8_t type = u_charType(static_cast<UChar32>(scalar));
    return type != U_CONTROL_CHAR && type != U_FORMAT_CHAR;
}

bool isHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool isUuidText(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

bool hasNoControlCharacter(std::string_view text) noexcept {
    return core::utf8PrefixWhile(text, isNotControl) == text.size();
}

bool isAgentIdentifier(std::string_view text) noexcept {
    return !text.empty() && text.size() <= 256 && hasNoControlCharacter(text);
}

void requireUuid(std::string_view text, std::string_view field) {
    if (!isUuidText(text)) throw RemoteWireError::invalidValue(std::string(field) + " must be a UUID");
}

void requireAgentIdentifier(std::string_view text, std::string_view field) {
    if (!isAgentIdentifier(text))
        throw RemoteWireError::invalidValue(std::string(field) + " must be 1 to 256 bytes without control characters");
}

}  // namespace lumorra::protocol::detail
