#include "LumorraRemoteProtocol/text/LumorraStringCatalog.h"

#include <gtest/gtest.h>

using lumorra::protocol::LumorraStringCatalog;
using lumorra::protocol::LumorraStringEntry;
using lumorra::protocol::LumorraStringParams;

namespace {

constexpr LumorraStringEntry kEn[] = {
    {"braces", "{a}{b}"},
    {"count", "{count} files"},
    {"english", "English only"},
    {"mixed", "{ a} {1x} {_x}{x_1} {{y}} {"},
    {"shared", "Shared"},
};
constexpr LumorraStringEntry kZhHans[] = {{"hans", "简体"}, {"shared", "共享"}};
constexpr LumorraStringEntry kJa[] = {{"shared", "共有"}};

const LumorraStringCatalog& catalog() {
    static const LumorraStringCatalog c({{"en", kEn}, {"zh-Hans", kZhHans}, {"ja", kJa}});
    return c;
}

}  // namespace

TEST(LumorraStringCatalog, LooksUpAlongTheFallbackChainAndElseGivesTheKey) {
    const struct {
        std::string_view key, locale, text;
    } cases[] = {
        {"shared", "ja", "共有"},
        {"english", "ja", "English only"},
        {"hans", "zh-TW", "简体"},
        {"shared", "zh-Hant", "共享"},
        {"shared", "pt-BR", "Shared"},
        {"nowhere", "ja", "nowhere"},
        {"nowhere", "en", "nowhere"},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog().text(c.key, c.locale), c.text) << c.key << " " << c.locale;
}

TEST(LumorraStringCatalog, FillsPlaceholdersOnceFromLeftToRight) {
    const struct {
        std::string_view key;
        LumorraStringParams params;
        std::string_view text;
    } cases[] = {
        {"count", {{"count", "3"}}, "3 files"},
        {"count", {{"n", "3"}}, "{count} files"},
        {"count", {}, "{count} files"},
        {"braces", {{"a", "{b}"}, {"b", "x"}}, "{b}x"},
        {"mixed", {{"a", "A"}, {"_x", "U"}, {"x_1", "V"}, {"y", "Y"}}, "{ a} {1x} UV {Y} {"},
        {"nowhere {a}", {{"a", "filled"}}, "nowhere filled"},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog().text(c.key, "en", c.params), c.text) << c.key;
}

TEST(LumorraStringCatalog, RefusesTablesThatAreNotSortedOrRepeat) {
    static constexpr LumorraStringEntry unsorted[] = {{"b", "B"}, {"a", "A"}};
    static constexpr LumorraStringEntry repeated[] = {{"a", "A"}, {"a", "B"}};
    EXPECT_THROW(LumorraStringCatalog({{"en", unsorted}}), std::invalid_argument);
    EXPECT_THROW(LumorraStringCatalog({{"en", repeated}}), std::invalid_argument);
    EXPECT_THROW(LumorraStringCatalog({{"en", kEn}, {"en", kJa}}), std::invalid_argument);
    EXPECT_NO_THROW(LumorraStringCatalog({{"en", kEn}, {"de", {}}}));
}
