/*
 * Checks a small string catalogue whose keys form an enumeration. The first test gathers the raw
 * values of the whole enumeration and uses that set as the yardstick for every language table; the
 * others pin exact texts, the strict parsing of raw values and the fallback between languages.
 */
#include "LumorraRemoteProtocol/text/RemoteL10n.h"

#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <gtest/gtest.h>

#include <set>

using lumorra::protocol::LumorraLocale;
using lumorra::protocol::RemoteL10n;
using Key = RemoteL10n::Key;

TEST(RemoteL10n, EveryLanguageHoldsExactlyTheThirtyTwoKeys) {
    std::set<std::string_view> keys;
    for (std::size_t i = 0; i < RemoteL10n::keyCount; ++i) {
        const auto key = static_cast<Key>(i);
        EXPECT_EQ(RemoteL10n::key(RemoteL10n::rawValue(key)), key);
        keys.insert(RemoteL10n::rawValue(key));
    }
    // The set drops repeats, so this size shows that the raw values are distinct. It has to hold
    // before the set can serve as the reference below.
    ASSERT_EQ(keys.size(), RemoteL10n::keyCount);
    std::set<std::string_view> languages;
    for (const auto& table : RemoteL10n::textCatalog().tables()) {
        languages.insert(table.locale);
        std::set<std::string_view> tableKeys;
        std::set<std::string_view> texts;
        for (const auto& entry : table.entries) {
            tableKeys.insert(entry.key);
            texts.insert(entry.text);
            // These texts are looked up without placeholder values, so none may contain an opening
            // brace.
            EXPECT_EQ(entry.text.find('{'), std::string_view::npos) << table.locale << " " << entry.key;
        }
        EXPECT_EQ(tableKeys, keys) << table.locale;
        // Fewer distinct texts than keys means that two keys read the same in this language.
        EXPECT_EQ(texts.size(), RemoteL10n::keyCount) << table.locale << ": two keys share a text";
    }
    // Compared as sets: the order of the tables is free, but a language missing or added on either
    // side fails.
    EXPECT_EQ(languages, std::set<std::string_view>(LumorraLocale::supportedLocales.begin(),
                                                    LumorraLocale::supportedLocales.end()));
}

TEST(RemoteL10n, KeysAreBuiltOnlyFromTheirExactRawValue) {
    EXPECT_EQ(RemoteL10n::key("ready"), Key::ready);
    EXPECT_EQ(RemoteL10n::key("Ready"), std::nullopt);
    EXPECT_EQ(RemoteL10n::key(""), std::nullopt);
    EXPECT_EQ(RemoteL10n::rawValue(Key::discoveryNeedsPermission), "discoveryNeedsPermission");
    EXPECT_EQ(RemoteL10n::rawValue(Key::remoteStatusUnknownDetail), "remoteStatusUnknownDetail");
}

TEST(RemoteL10n, EnglishAndSimplifiedChineseTextsAsGiven) {
    // Texts are compared byte for byte, so punctuation counts: one row has a curly apostrophe in
    // "Lumorra’s", another a plain one in "can't".
    const struct {
        Key key;
        std::string_view en, zhHans;
    } cases[] = {
        {Key::discoveryNeedsPermission, "Computer online · Complete setup to control", "电脑在线 · 完成设置后可远控"},
        {Key::inputAccessibilityRevoked, "Restore Lumorra’s Accessibility permission on the Mac to control it.",
         "请在 Mac 上恢复 Lumorra 的辅助功能权限后继续控制。"},
        {Key::setupOpenMac, "Open Lumorra on this Mac and choose Continue Setup, or go to Settings → System permissions.",
         "在这台 Mac 上打开 Lumorra，点击「继续设置」，或进入「设置 → 系统权限」。"},
        {Key::statusOfflineDetail,
         "Remote control can't reach this computer right now. Make sure it is on and connected to the internet, and that Lumorra is open.",
         "远程控制暂时连不上这台电脑。请确认电脑已开机联网，并已打开 Lumorra。"},
        {Key::ready, "Ready for remote access", "可以远程连接"},
        {Key::remoteStatusUnknownDetail, "The latest status is unavailable. Retrying automatically; you can also refresh.",
         "未获取到最新状态，将自动重试。也可以点击刷新。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteL10n::text(c.key, "en"), c.en);
        // Taking the locale from legacyLanguage(true) also pins that call to a name under which
        // the Simplified Chinese texts are found.
        EXPECT_EQ(RemoteL10n::text(c.key, LumorraLocale::legacyLanguage(true)), c.zhHans);
    }
}

TEST(RemoteL10n, LooksUpAlongTheFallbackChain) {
    // The region tag zh-TW leads to the Traditional Chinese text, while a bare "pt" ends at the
    // English one.
    EXPECT_EQ(RemoteL10n::text(Key::statusOfflineTitle, "zh-TW"), "電腦離線");
    EXPECT_EQ(RemoteL10n::text(Key::statusOfflineTitle, "pt"), "Computer offline");
    const Key setup[] = {Key::setupScreenRecording, Key::setupAccessibility, Key::setupUpdatesAutomatically};
    // One text per key, in the order of the keys given; comparing whole vectors makes that order
    // part of the check.
    EXPECT_EQ(RemoteL10n::texts(setup, "de"),
              (std::vector<std::string>{"Bildschirmaufnahme: Erlaubt Ihrem Smartphone, den Desktop zu sehen.",
                                        "Bedienungshilfen: Erlaubt Ihrem Smartphone, Maus und Tastatur zu verwenden.",
                                        "Diese Liste wird automatisch aktualisiert, sobald der Fernzugriff bereit ist."}));
}
