#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <gtest/gtest.h>

using lumorra::protocol::LumorraLanguageSources;
using lumorra::protocol::LumorraLocale;
using Tags = std::vector<std::string_view>;

TEST(LumorraLocale, CandidatesOfTheWorkedTable) {
    const struct {
        std::string_view input;
        Tags candidates;
    } cases[] = {
        {"de", {"de"}},
        {"en-GB", {"en"}},
        {"en_US", {"en"}},
        {" EN-us ", {"en"}},
        {"zh", {"zh-Hans", "en"}},
        {"zh-CN", {"zh-Hans", "en"}},
        {"zh_SG", {"zh-Hans", "en"}},
        {"zh-TW", {"zh-Hant", "zh-Hans", "en"}},
        {"zh-HK", {"zh-Hant", "zh-Hans", "en"}},
        {"zh-MO", {"zh-Hant", "zh-Hans", "en"}},
        {"zh-Hant", {"zh-Hant", "zh-Hans", "en"}},
        {"zh-Hant-TW", {"zh-Hant", "zh-Hans", "en"}},
        {"zh-Hans", {"zh-Hans", "en"}},
        {"zh-Hans-HK", {"zh-Hans", "en"}},
        {"ZH_tw", {"zh-Hant", "zh-Hans", "en"}},
        {"\u3000ja\n", {"ja"}},
        {"pt-BR", {}},
        {"it", {}},
        {"e", {}},
        {"", {}},
        {"en-", {}},
        {"123", {}},
        {"de--x", {}},
        {"de-abcdefghi", {}},
        {"abcdefghi", {}},
        {"de DE", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(LumorraLocale::candidates(c.input), c.candidates) << "\"" << c.input << "\"";
    EXPECT_EQ(LumorraLocale::candidates(std::nullopt), Tags{});
}

TEST(LumorraLocale, TheByteLimitAppliesBeforeTrimming) {
    std::string tag = "de";
    while (tag.size() + 4 <= 255) tag += "-abc";
    tag.resize(255, 'a');  // the last subtag grows, still at most 8 characters
    ASSERT_EQ(tag.size(), 255u);
    EXPECT_EQ(LumorraLocale::match(tag), "de");
    EXPECT_EQ(LumorraLocale::match(tag + "a"), std::nullopt);
    EXPECT_EQ(LumorraLocale::match(std::string(253, ' ') + "de "), std::nullopt);
    EXPECT_EQ(LumorraLocale::match(std::string(252, ' ') + "de "), "de");
}

TEST(LumorraLocale, ResolvesExplicitTagThenPreferredLanguagesThenEnglish) {
    EXPECT_EQ(LumorraLocale::resolve(std::nullopt, {"pt-BR", "fr-CA", "de"}), "fr");
    EXPECT_EQ(LumorraLocale::resolve("xx", {}), "en");
    EXPECT_EQ(LumorraLocale::resolve("ZH_tw", {"de", "fr"}), "zh-Hant");
    EXPECT_EQ(LumorraLocale::resolve("", {"ko-KR"}), "ko");
    EXPECT_EQ(LumorraLocale::match("zh-Hans-HK"), "zh-Hans");
    EXPECT_EQ(LumorraLocale::match("zh-HK"), "zh-Hant");
    EXPECT_EQ(LumorraLocale::legacyLanguage(true), "zh-Hans");
    EXPECT_EQ(LumorraLocale::legacyLanguage(false), "en");
}

TEST(LumorraLocale, CurrentReadsBothSourcesAnewEachTime) {
    std::optional<std::string> chosen;
    std::vector<std::string> system = {"ja-JP"};
    const LumorraLanguageSources sources{[&] { return chosen; }, [&] { return system; }};
    EXPECT_EQ(LumorraLocale::current(sources), "ja");
    chosen = "de";
    EXPECT_EQ(LumorraLocale::current(sources), "de");
    chosen = "unsupported";
    system = {};
    EXPECT_EQ(LumorraLocale::current(sources), "en");
    EXPECT_EQ(LumorraLocale::current({}), "en");
}

TEST(LumorraLocale, FallbackChainEndsInEnglishOnce) {
    const struct {
        std::string_view tag;
        Tags chain;
    } cases[] = {
        {"en", {"en"}},
        {"zh-Hans", {"zh-Hans", "en"}},
        {"zh-Hant", {"zh-Hant", "zh-Hans", "en"}},
        {"de", {"de", "en"}},
        {"fr", {"fr", "en"}},
        {"es", {"es", "en"}},
        {"ru", {"ru", "en"}},
        {"ja", {"ja", "en"}},
        {"ko", {"ko", "en"}},
        {"pt", {"en"}},
        {"??", {"en"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LumorraLocale::fallbackChain(c.tag), c.chain) << c.tag;
}

TEST(LumorraLocale, CanonicalisesCaseSeparatorsAndLegacyCodes) {
    const struct {
        std::string_view input;
        std::string_view canonical;
    } cases[] = {
        {"EN_us", "en-US"},
        {"zh-hant-tw", "zh-Hant-TW"},
        {"ES-419", "es-419"},
        {"iw-IL", "he-IL"},
        {"deu-DE", "de-DE"},
        {"cmn-Hans", "zh-Hans"},
        {"en-US-x-Priv-AB", "en-US-x-priv-ab"},
        {"de-CH-1996", "de-CH-1996"},
    };
    for (const auto& c : cases) EXPECT_EQ(LumorraLocale::canonicalLanguageIdentifier(c.input), c.canonical) << c.input;
    EXPECT_EQ(LumorraLocale::match("ger"), "de");
    EXPECT_EQ(LumorraLocale::match("zho-TW"), "zh-Hant");
}
