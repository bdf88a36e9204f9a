#include "wire/WireText.h"

#include "LumorraCore/crypto/Uuid.h"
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
}  // namespace

bool isUuidText(std::string_view text) noexcept { return core::Uuid::fromText(text).has_value(); }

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
