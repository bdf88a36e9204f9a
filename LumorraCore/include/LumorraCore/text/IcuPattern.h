#pragma once

#include <memory>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace lumorra::core {

// An ICU regular expression compiled once and shared by every call; each search makes its own
// matcher, so calls may run on several threads at once. The subject is UTF-8 (ill-formed bytes as U+FFFD).
class IcuPattern {
public:
    // Throws std::logic_error when the pattern does not compile: patterns are the program's own.
    explicit IcuPattern(const char* pattern);
    ~IcuPattern();
    // For a pattern from data: none when it does not compile.
    static std::unique_ptr<IcuPattern> tryCompile(std::string_view pattern);
    IcuPattern(const IcuPattern&) = delete;
    IcuPattern& operator=(const IcuPattern&) = delete;

    // A match anywhere in the text.
    bool finds(std::string_view text) const;
    // A match of the whole text: unlike a search for "^...$", a final line break is not passed over.
    bool matches(std::string_view text) const;
    // Whether the first match of a search covers the whole text. Stricter than `matches`: for "a|ab" the
    // first match of "ab" is "a", so it fails here.
    bool firstMatchIsWhole(std::string_view text) const;

private:
    explicit IcuPattern(std::unique_ptr<icu::RegexPattern> pattern) noexcept;

    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace lumorra::core
