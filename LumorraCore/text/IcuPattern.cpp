/*
 * Wraps a compiled ICU regular expression and asks it three questions about UTF-8 text: whether it
 * occurs, whether it can span the whole text, and whether its first occurrence does. Each call
 * converts the text to UTF-16 and makes its own matcher, so no match state is left in the pattern.
 * An ICU failure while matching is answered with false. A pattern that does not compile throws
 * from the public text constructor but gives null from tryCompile.
 */
#include "LumorraCore/text/IcuPattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <stdexcept>

namespace lumorra::core {
namespace {

// ICU turns ill-formed bytes into U+FFFD here, so matching never sees them as they were.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

IcuPattern::IcuPattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    pattern_.reset(icu::RegexPattern::compile(unicode(pattern), parseError, status));
    if (U_FAILURE(status)) throw std::logic_error(std::string("a pattern does not compile: ") + pattern);
}

IcuPattern::IcuPattern(std::unique_ptr<icu::RegexPattern> pattern) noexcept : pattern_(std::move(pattern)) {}

IcuPattern::~IcuPattern() = default;

std::unique_ptr<IcuPattern> IcuPattern::tryCompile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(unicode(pattern), parseError, status));
    if (U_FAILURE(status) || !compiled) return nullptr;
    return std::unique_ptr<IcuPattern>(new IcuPattern(std::move(compiled)));
}

bool IcuPattern::finds(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so it must be a named local that
    // outlives the matcher.
    const icu::UnicodeString subject = unicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(subject, status));
    if (U_FAILURE(status)) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

// Here the engine may try other alternatives until one reaches the end of the text.
bool IcuPattern::matches(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString subject = unicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(subject, status));
    if (U_FAILURE(status)) return false;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

// Stricter than matches(), because only the first occurrence counts. For the pattern "a|ab" and
// the text "ab", matches() is true, but the first find stops after "a", so this is false.
bool IcuPattern::firstMatchIsWhole(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString subject = unicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(subject, status));
    if (U_FAILURE(status)) return false;
    if (!matcher->find(status) || U_FAILURE(status)) return false;
    const std::int32_t start = matcher->start(status);
    const std::int32_t end = matcher->end(status);
    // Positions are in UTF-16 units, so the end is compared with the converted length and not with
    // text.size().
    return U_SUCCESS(status) && start == 0 && end == subject.length();
}

}  // namespace lumorra::core
