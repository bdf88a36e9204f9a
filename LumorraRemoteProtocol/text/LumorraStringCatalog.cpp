/*
 * Stores string tables by locale and looks texts up in them. The constructor insists on strictly
 * sorted keys and distinct locales, and find() relies on both: it stops at the first table of a
 * locale and searches it by halving. text() tries the locales of the fallback chain in turn and
 * fills placeholders into the first text found.
 */
#include "LumorraRemoteProtocol/text/LumorraStringCatalog.h"

#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <algorithm>
#include <stdexcept>

namespace lumorra::protocol {

namespace {

bool isNameStart(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) noexcept { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Replaces "{name}" left to right, each match once; a name without a value stays as written.
std::string fillPlaceholders(std::string_view text, const LumorraStringParams& params) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('{', i);
        if (open == std::string_view::npos) break;
        // A name starts with a letter or underscore; if end stays at open + 1 there is no name, as
        // in "{}" or "{1}".
        std::size_t end = open + 1;
        if (end < text.size() && isNameStart(text[end])) {
            while (end < text.size() && isNameChar(text[end])) ++end;
        }
        if (end == open + 1 || end >= text.size() || text[end] != '}') {
            // Copies just up to this brace and goes on after it, so in "{{name}" the first brace
            // stays and "{name}" is still filled.
            out.append(text.substr(i, open + 1 - i));
            i = open + 1;
            continue;
        }
        out.append(text.substr(i, open - i));
        const auto value = params.find(text.substr(open + 1, end - open - 1));
        // The value goes straight to the output and is not scanned again, so braces inside it stay
        // as they are.
        out.append(value == params.end() ? text.substr(open, end + 1 - open) : std::string_view(value->second));
        i = end + 1;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

}  // namespace

LumorraStringCatalog::LumorraStringCatalog(std::vector<LumorraStringTable> tables) : tables_(std::move(tables)) {
    for (auto table = tables_.begin(); table != tables_.end(); ++table) {
        const auto& entries = table->entries;
        // A pair out of order or equal: unsorted or a repeated key.
        if (std::adjacent_find(entries.begin(), entries.end(),
                               [](const auto& a, const auto& b) { return a.key >= b.key; }) != entries.end()) {
            throw std::invalid_argument("string table \"" + std::string(table->locale) + "\" is not sorted by unique keys");
        }
        // Compares with earlier tables only, which is enough to meet each pair once.
        if (std::any_of(tables_.begin(), table, [&](const auto& other) { return other.locale == table->locale; })) {
            throw std::invalid_argument("string table \"" + std::string(table->locale) + "\" given twice");
        }
    }
}

// Locale and key must match exactly, case included. The pointer leads into the stored entries;
// null means that the locale has no table or its table lacks the key.
const std::string_view* LumorraStringCatalog::find(std::string_view locale, std::string_view key) const noexcept {
    for (const auto& table : tables_) {
        if (table.locale != locale) continue;
        const auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                         [](const LumorraStringEntry& entry, std::string_view k) { return entry.key < k; });
        if (it != table.entries.end() && it->key == key) return &it->text;
        return nullptr;
    }
    return nullptr;
}

std::string LumorraStringCatalog::text(std::string_view key, std::string_view locale,
                                       const LumorraStringParams& params) const {
    // A key that no table in the chain has is returned as its own text.
    std::string_view found = key;
    for (std::string_view tag : LumorraLocale::fallbackChain(locale)) {
        if (const std::string_view* text = find(tag, key)) {
            found = *text;
            break;
        }
    }
    // Without parameters, placeholders stay visible as written.
    return params.empty() ? std::string(found) : fillPlaceholders(found, params);
}

}  // namespace lumorra::protocol
