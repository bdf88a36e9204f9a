/*
 * Turns language tags from users and systems into the locales that have texts. A tag is trimmed,
 * checked for form and put into canonical spelling, then shortened from the right, and each length
 * is looked up among the supported locales and the Chinese fallback chains. match() takes the
 * first candidate and fallbackChain() the whole list with the default at its end. resolve() tries
 * an explicit choice first, then the preferred languages in order, then the default. The lists
 * hold views into static tables, so they outlive the tag that was passed in.
 */
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include "LumorraCore/text/Text.h"

#include <algorithm>
#include <span>

namespace lumorra::protocol {

namespace {

// Tags of this size or more are refused before trimming, so white space counts towards the limit
// and 255 bytes is the longest accepted.
constexpr std::size_t kMaxTagBytes = 256;

struct FallbackChain {
    std::string_view tag;  // lower case
    std::array<std::string_view, 3> chain;
    // Number of entries of chain in use; the rest of the array is empty and must not reach the
    // result.
    std::size_t size;
};

// Extra candidates for Chinese tags; the script of "zh-Hant-TW" and the like falls out of cutting
// subtags off one by one and meeting these.
constexpr std::array<FallbackChain, 6> kFallbackChains = {{
    {"zh", {"zh-Hans", "en"}, 2},
    {"zh-cn", {"zh-Hans", "en"}, 2},
    {"zh-sg", {"zh-Hans", "en"}, 2},
    {"zh-hk", {"zh-Hant", "zh-Hans", "en"}, 3},
    {"zh-mo", {"zh-Hant", "zh-Hans", "en"}, 3},
    {"zh-tw", {"zh-Hant", "zh-Hans", "en"}, 3},
}};

// Applied to the first subtag alone, so "mo" becomes "ro" while the region in "zh-MO" stays. No
// code in the second column appears in the first, so a tag is replaced at most once.
struct LegacyLanguage {
    std::string_view from;
    std::string_view to;
};

// Deprecated ISO 639 codes and the three-letter forms of the supported languages, whose canonical
// form is the two-letter code.
constexpr std::array<LegacyLanguage, 17> kLegacyLanguages = {{
    {"chi", "zh"}, {"cmn", "zh"}, {"deu", "de"}, {"eng", "en"}, {"fra", "fr"}, {"fre", "fr"},
    {"ger", "de"}, {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jpn", "ja"}, {"jw", "jv"},
    {"kor", "ko"}, {"mo", "ro"}, {"rus", "ru"}, {"spa", "es"}, {"zho", "zh"},
}};

char asciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isAsciiLetter(char c) noexcept { return asciiLower(c) >= 'a' && asciiLower(c) <= 'z'; }
bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The first argument must already be lower case, since the second alone is folded: ("zh-hans",
// "zh-Hans") matches, the reverse does not.
bool equalsIgnoringCase(std::string_view lower, std::string_view any) noexcept {
    return lower.size() == any.size() &&
           std::equal(lower.begin(), lower.end(), any.begin(), [](char a, char b) { return a == asciiLower(b); });
}

// ^[A-Za-z]{2,8}(?:-[A-Za-z0-9]{1,8})*$
bool isWellFormedTag(std::string_view tag) noexcept {
    std::size_t i = 0;
    while (i < tag.size() && isAsciiLetter(tag[i])) ++i;
    if (i < 2 || i > 8) return false;
    while (i < tag.size()) {
        if (tag[i] != '-') return false;
        const std::size_t start = ++i;
        while (i < tag.size() && (isAsciiLetter(tag[i]) || isAsciiDigit(tag[i]))) ++i;
        // An empty subtag fails here, as in "zh-" or "zh--CN".
        if (i - start < 1 || i - start > 8) return false;
    }
    return true;
}

std::string withHyphens(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

void appendOnce(std::vector<std::string_view>& list, std::string_view tag) {
    if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(tag);
}

}  // namespace

std::string_view LumorraLocale::legacyLanguage(bool chinese) noexcept { return chinese ? "zh-Hans" : "en"; }

// Rewrites subtag by subtag: "cmn_hans_cn" becomes "zh-Hans-CN". The form is not checked here;
// candidates() does that before calling.
std::string LumorraLocale::canonicalLanguageIdentifier(std::string_view tag) {
    std::string out;
    out.reserve(tag.size());
    bool first = true;
    bool afterSingleton = false;  // extension and private-use subtags stay lower case
    std::size_t start = 0;
    // The bound includes tag.size(), so an empty tag or an empty last subtag still gets its pass;
    // start then moves beyond the size and ends the loop.
    while (start <= tag.size()) {
        std::size_t end = tag.find_first_of("-_", start);
        if (end == std::string_view::npos) end = tag.size();
        std::string subtag;
        for (char c : tag.substr(start, end - start)) subtag.push_back(asciiLower(c));
        if (first) {
            for (const auto& legacy : kLegacyLanguages) {
                if (subtag == legacy.from) subtag = legacy.to;
            }
        } else if (subtag.size() == 1) {
            afterSingleton = true;
        } else if (!afterSingleton) {
            const bool letters = std::all_of(subtag.begin(), subtag.end(), isAsciiLetter);
            const bool digits = std::all_of(subtag.begin(), subtag.end(), isAsciiDigit);
            // Four letters are a script and get a capital first; two letters or three digits are a
            // region, as in "TW" or "419".
            if (subtag.size() == 4 && letters) {
                subtag[0] = asciiUpper(subtag[0]);
            } else if ((subtag.size() == 2 && letters) || (subtag.size() == 3 && digits)) {
                std::transform(subtag.begin(), subtag.end(), subtag.begin(), asciiUpper);
            }
        }
        if (!first) out.push_back('-');
        out += subtag;
        first = false;
        start = end + 1;
    }
    return out;
}

// Lists locales from the closest match to the most general, without repeats. A missing, oversized
// or malformed tag gives an empty list, as does one that meets no table.
std::vector<std::string_view> LumorraLocale::candidates(std::optional<std::string_view> tag) {
    std::vector<std::string_view> result;
    if (!tag || tag->size() >= kMaxTagBytes) return result;
    const std::string tidy = withHyphens(core::trimmedWhiteSpaceByCodePoint(*tag));
    if (!isWellFormedTag(tidy)) return result;
    std::string working = withHyphens(canonicalLanguageIdentifier(tidy));
    // Lower case is what equalsIgnoringCase() and the tags in kFallbackChains expect.
    std::transform(working.begin(), working.end(), working.begin(), asciiLower);

    // "zh-hk" adds zh-Hant, zh-Hans and en from its own row; the later pass for "zh" finds zh-Hans
    // and en already listed and leaves the order alone.
    while (!working.empty()) {
        for (std::string_view supported : supportedLocales) {
            if (equalsIgnoringCase(working, supported)) appendOnce(result, supported);
        }
        for (const auto& fallback : kFallbackChains) {
            if (working != fallback.tag) continue;
            for (std::string_view next : std::span(fallback.chain).first(fallback.size)) appendOnce(result, next);
        }
        const std::size_t cut = working.rfind('-');
        if (cut == std::string::npos) break;
        working.resize(cut);
    }
    return result;
}

std::optional<std::string_view> LumorraLocale::match(std::optional<std::string_view> tag) {
    const auto found = candidates(tag);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::string_view LumorraLocale::resolve(std::optional<std::string_view> explicitTag,
                                        const std::vector<std::string>& preferredLanguages) {
    if (const auto chosen = match(explicitTag)) return *chosen;
    for (const auto& preferred : preferredLanguages) {
        if (const auto found = match(preferred)) return *found;
    }
    return defaultLocale;
}

// Both sources may be unset and then count as no choice and no languages. They are asked again on
// each call, so a changed setting takes effect at the next one.
std::string_view LumorraLocale::current(const LumorraLanguageSources& sources) {
    const std::optional<std::string> chosen = sources.chosenLanguage ? sources.chosenLanguage() : std::nullopt;
    const std::vector<std::string> system = sources.systemLanguages ? sources.systemLanguages() : std::vector<std::string>{};
    return resolve(chosen ? std::optional<std::string_view>(*chosen) : std::nullopt, system);
}

// Never empty: the default goes last, or keeps its earlier place if the tag already led to it.
std::vector<std::string_view> LumorraLocale::fallbackChain(std::string_view tag) {
    auto chain = candidates(tag);
    appendOnce(chain, defaultLocale);
    return chain;
}

}  // namespace lumorra::protocol
