/*
 * Lowercases UTF-8 text and trims white space from its ends. Pure ASCII takes a short path; other
 * text goes through ICU, whose case mapping can change the length.
 */
#include "LumorraRemoteProtocol/TextCase.h"

#include "LumorraCore/Utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace lumorra::protocol::detail {

std::string lowercased(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass this test without the
    // cast.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string result(text);
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return result;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string result;
    // The root locale avoids language-specific rules, such as the Turkish dotless i.
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

// Only the text is lowercased, so the prefix must be passed in lower case.
bool lowercasedStartsWith(std::string_view text, std::string_view prefix) {
    return lowercased(text).starts_with(prefix);
}

namespace {
bool isWhiteSpace(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
}  // namespace

// Returns a view into the caller's text, which must outlive it.
std::string_view trimmedWhiteSpace(std::string_view text) noexcept {
    text.remove_prefix(core::utf8PrefixWhile(text, isWhiteSpace));
    text.remove_suffix(core::utf8SuffixWhile(text, isWhiteSpace));
    return text;
}

}  // namespace lumorra::protocol::detail
