#include "LumorraRemoteMac/privacy/HostPrivacyCoverCopy.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

const HostPrivacyHotkey release = HostPrivacyHotkey::defaultRelease();

TEST(HostPrivacyCoverCopy, PicksTheAppLanguageThenTheSystemsThenEnglish) {
    struct Case {
        std::optional<std::string_view> app;
        std::vector<std::string> system;
        std::string_view locale;
    };
    const Case cases[] = {
        {std::nullopt, {"de"}, "de"},
        {"fr", {"de"}, "fr"},
        {"pt", {"pt-BR", "ja-JP"}, "ja"},  // an unsupported choice falls through to the system
        {std::nullopt, {"pt"}, "en"},
        {std::nullopt, {}, "en"},
        {"zh-TW", {}, "zh-Hant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app.value_or("(none)"));
        EXPECT_EQ(HostPrivacyCoverCopy::currentLocale(c.app, c.system), c.locale);
    }
}

TEST(HostPrivacyCoverCopy, HintCarriesTheReleaseShortcut) {
    EXPECT_EQ(HostPrivacyCoverCopy::hint(release, HostPrivacyCoverCopy::currentLocale(std::nullopt, {"de"})),
              "Fernsteuerung \u00B7 Sichtschutz aktiv \u00B7 \u2303\u2325\u2318P zum Aufheben dr\u00FCcken");
    EXPECT_EQ(HostPrivacyCoverCopy::hint(HostPrivacyHotkey{49, 1 | 8}, "en"),
              "Remote session \u00B7 Privacy screen on \u00B7 Press \u21E7\u2318Space to release");
    EXPECT_EQ(HostPrivacyCoverCopy::hint(release, "pt"), HostPrivacyCoverCopy::hint(release, "en"));
    EXPECT_EQ(HostPrivacyCoverCopy::hint(release, true), "远程控制中 \u00B7 防窥已开启 \u00B7 按 \u2303\u2325\u2318P 解除");
    EXPECT_EQ(HostPrivacyCoverCopy::hint(release, false), HostPrivacyCoverCopy::hint(release, "en"));
}

TEST(HostPrivacyCoverCopy, PrefersChineseOnlyForSimplifiedChinese) {
    EXPECT_TRUE(HostPrivacyCoverCopy::prefersChinese("zh-Hans", {"en"}));
    EXPECT_TRUE(HostPrivacyCoverCopy::prefersChinese(std::nullopt, {"zh-CN"}));
    EXPECT_FALSE(HostPrivacyCoverCopy::prefersChinese("zh-Hant", {"zh-Hans"}));
    EXPECT_FALSE(HostPrivacyCoverCopy::prefersChinese(std::nullopt, {"zh-TW"}));
    EXPECT_FALSE(HostPrivacyCoverCopy::prefersChinese("ja", {"zh-Hans"}));
    EXPECT_FALSE(HostPrivacyCoverCopy::prefersChinese(std::nullopt, {}));
}

}  // namespace
}  // namespace lumorra::host
