#include "LumorraRemoteProtocol/text/TextCase.h"

#include "LumorraCore/text/Text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace lumorra::protocol::detail {

std::string lowercased(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return core::asciiLowercased(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string result;
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

bool lowercasedStartsWith(std::string_view text, std::string_view prefix) {
    return lowercased(text).starts_with(prefix);
}

}  // namespace lumorra::protocol::detail
