#include "LumorraRemoteMac/privacy/RemoteMacL10n.h"

#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

const protocol::LumorraStringCatalog& catalog() { return RemoteMacL10n::textCatalog(); }

TEST(RemoteMacL10n, FillsTheRemoteHint) {
    const protocol::LumorraStringParams shortcut{{"shortcut", "\u2303\u2325\u2318P"}};
    EXPECT_EQ(catalog().text("privacyRemoteHint", "en", shortcut),
              "Remote session \u00B7 Privacy screen on \u00B7 Press \u2303\u2325\u2318P to release");
    // Traditional Chinese joins its parts with U+30FB and no spaces.
    EXPECT_EQ(catalog().text("privacyRemoteHint", "zh-Hant", shortcut),
              "遠端控制中\u30FB防窺已開啟\u30FB按 \u2303\u2325\u2318P 解除");
    EXPECT_EQ(catalog().text("privacyRemoteHint", "pt", shortcut), catalog().text("privacyRemoteHint", "en", shortcut));
    EXPECT_EQ(catalog().text("indicatorActive", "ja", {{"agent", "Codex"}}), "Codexがこの Mac を操作中");
}

TEST(RemoteMacL10n, KeepsTheTypographicSpaces) {
    EXPECT_EQ(catalog().text("privacyCountdown", "fr", {{"seconds", "10"}}),
              "Ce message dispara\u00EEt dans 10\u202Fs. L\u2019\u00E9cran reste noir");
    EXPECT_EQ(catalog().text("indicatorUnlock", "fr"),
              "D\u00E9verrouillez le Mac, puis cliquez sur \u00AB\u202FContinuer\u202F\u00BB");
    EXPECT_EQ(catalog().text("privacyInvalidShortcut", "en"), "Use \u2303 or \u2318 with a regular key, other than \u2303\u2325L");
}

TEST(RemoteMacL10n, SeparatesWithAMiddleDotOutsideTraditionalChinese) {
    for (const std::string_view locale : protocol::LumorraLocale::supportedLocales) {
        SCOPED_TRACE(locale);
        const std::string text = catalog().text("indicatorPaused", locale);
        if (locale == "zh-Hant") {
            EXPECT_EQ(text.find("\u00B7"), std::string::npos);
            EXPECT_NE(text.find("\u30FB"), std::string::npos);
            EXPECT_EQ(text.find(" \u30FB"), std::string::npos);
            EXPECT_EQ(text.find("\u30FB "), std::string::npos);
        } else {
            EXPECT_NE(text.find(" \u00B7 "), std::string::npos);
            EXPECT_EQ(text.find("\u30FB"), std::string::npos);
        }
    }
}

TEST(RemoteMacL10n, AnUnknownKeyGivesItself) {
    EXPECT_EQ(catalog().text("privacyNoSuchText", "de"), "privacyNoSuchText");
    EXPECT_EQ(catalog().text("indicatorSource", "ko", {{"agent", "x"}}), "출처: {source}");
}

}  // namespace
}  // namespace lumorra::host
