/*
 * Reduces text to a form without case or accents and searches one such form in another, so "ela"
 * finds "Élan".
 */
#include "TrayPanelKit/model/PanelSearchFolding.h"

#include "LumorraCore/errors/Error.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lumorra::tray {

std::u16string searchFolded(std::string_view utf8) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // Folding first: some folds (U+0130) produce a combining mark, which the strip below removes.
    text.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) throw core::Error("icu_failure", u_errorName(status));
    const icu::UnicodeString decomposed = nfd->normalize(text, status);
    if (U_FAILURE(status)) throw core::Error("icu_failure", u_errorName(status));
    std::u16string out;
    out.reserve(static_cast<std::size_t>(decomposed.length()));
    // Steps by code point, not by UTF-16 unit: a character above U+FFFF takes two units, and half
    // of one has no category of its own to test.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        const int32_t width = U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            for (int32_t k = 0; k < width; ++k) out.push_back(static_cast<char16_t>(decomposed.charAt(i + k)));
        }
        i += width;
    }
    return out;
}

bool searchContains(std::string_view text, std::string_view query) {
    // An empty query is found at position 0 and so matches every text; a query made only of
    // nonspacing marks folds to empty and does the same.
    return searchFolded(text).find(searchFolded(query)) != std::u16string::npos;
}

}  // namespace lumorra::tray
