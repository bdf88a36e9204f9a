/*
 * Parses a whole string as a double by the rules of the C locale, so the decimal point is "."
 * whatever locale the process has set.
 */
#include "LumorraCore/text/CLocaleNumber.h"

#include <cstdlib>
#include <locale.h>

namespace lumorra::core {

namespace {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

}  // namespace

std::optional<double> cLocaleNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtod_l skips leading white space, so " 1" would pass without this check.
    switch (text.front()) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
        default: break;
    }
    const locale_t locale = cLocale();
    if (locale == locale_t{}) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, locale);
    // The number must use up the whole text; "1x" stops early, and so does a text with a NUL
    // inside.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

}  // namespace lumorra::core
