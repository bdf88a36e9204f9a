#include "text/UserCharacters.h"

#include "LumorraCore/text/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumorra::protocol::detail {

char32_t firstScalar(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t offset = 0;
    UChar32 c;
    U8_NEXT(s, offset, static_cast<std::int32_t>(text.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool isLineBreakCharacter(std::string_view character) noexcept {
    if (character.empty()) return false;
    const char32_t c = firstScalar(character);
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceOrTabCharacter(std::string_view character) noexcept {
    if (character.empty()) return false;
    const char32_t c = firstScalar(character);
    return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || core::nfc(a) == core::nfc(b); }

}  // namespace lumorra::protocol::detail
