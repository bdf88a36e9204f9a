#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// Where the language of native texts comes from. Both are read anew for every text, so a change
// takes effect with the next one.
struct LumorraLanguageSources {
    // The string stored under `LumorraLocale::preferenceKey`, if any.
    std::function<std::optional<std::string>()> chosenLanguage;
    // The system's preferred languages, most preferred first (`platform::PreferredLanguages`).
    std::function<std::vector<std::string>()> systemLanguages;
};

// Turns any language tag into one of the nine supported tags and their fallback chain. Every tag it
// returns is one of the constants of `supportedLocales`, so the views stay valid.
class LumorraLocale {
public:
    static constexpr std::string_view preferenceKey = "dorvane_language";
    static constexpr std::string_view defaultLocale = "en";
    static constexpr std::array<std::string_view, 9> supportedLocales = {
        "en", "zh-Hans", "zh-Hant", "de", "fr", "es", "ru", "ja", "ko"};

    // For callers that only know whether the user reads Chinese.
    static std::string_view legacyLanguage(bool chinese) noexcept;

    // The first candidate of the tag.
    static std::optional<std::string_view> match(std::optional<std::string_view> tag);

    // The explicit tag's first candidate, else that of the first preferred language with any, else "en".
    static std::string_view resolve(std::optional<std::string_view> explicitTag,
                                    const std::vector<std::string>& preferredLanguages);

    // resolve(chosen language, system languages).
    static std::string_view current(const LumorraLanguageSources& sources);

    // The candidates followed by "en" unless already among them.
    static std::vector<std::string_view> fallbackChain(std::string_view tag);

    // The distinct supported tags a tag stands for, best first; empty for a malformed, too long (256
    // bytes or more, counted before trimming) or unsupported tag.
    static std::vector<std::string_view> candidates(std::optional<std::string_view> tag);

    // BCP-47 canonical form of a tag made of ASCII letters, digits, "-" and "_": "-" separators,
    // language lower case, script title case, region upper case, legacy language codes replaced.
    static std::string canonicalLanguageIdentifier(std::string_view tag);
};

}  // namespace lumorra::protocol
