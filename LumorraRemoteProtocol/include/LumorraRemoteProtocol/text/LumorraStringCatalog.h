#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

struct LumorraStringEntry {
    std::string_view key;
    std::string_view text;
};

// The texts of one language: entries sorted by the bytes of their keys, each key once.
struct LumorraStringTable {
    std::string_view locale;  // one of `LumorraLocale::supportedLocales`
    std::span<const LumorraStringEntry> entries;
};

// Placeholder name to value.
using LumorraStringParams = std::map<std::string, std::string, std::less<>>;

// Localised texts by key, looked up along the locale's fallback chain, with "{name}" placeholders.
//
// A catalogue refers to its tables and does not copy them: the entries and the texts must outlive it,
// which constant arrays do. A generated catalogue is one constant array of entries per language,
// sorted by key, and one catalogue built on them once:
//
//     constexpr LumorraStringEntry kEn[] = {{"cancel", "Cancel"}, {"done", "Done"}};
//     constexpr LumorraStringEntry kDe[] = {{"cancel", "Abbrechen"}, {"done", "Fertig"}};
//     const LumorraStringCatalog& authCatalog() {
//         static const LumorraStringCatalog catalog({{"en", kEn}, {"de", kDe}});
//         return catalog;
//     }
class LumorraStringCatalog {
public:
    // Throws std::invalid_argument for a table that is not sorted, repeats a key or repeats a locale.
    explicit LumorraStringCatalog(std::vector<LumorraStringTable> tables);

    // The text of the first language on the chain that has the key, else the key itself. With params,
    // every "{name}" whose name they hold is replaced by its value; values are not scanned again.
    std::string text(std::string_view key, std::string_view locale, const LumorraStringParams& params = {}) const;

    // The text of one language exactly as held, without fallback or placeholders.
    const std::string_view* find(std::string_view locale, std::string_view key) const noexcept;

    std::span<const LumorraStringTable> tables() const noexcept { return tables_; }

private:
    std::vector<LumorraStringTable> tables_;
};

}  // namespace lumorra::protocol
