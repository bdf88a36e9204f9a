#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using protocol::RemoteKeyModifiers;

constexpr std::uint16_t shift = 1, control = 2, option = 4, command = 8, capsLock = 16, function = 32;

TEST(HostPrivacyHotkey, JudgesReleaseChords) {
    struct Case {
        HostPrivacyHotkey hotkey;
        bool acceptable;
        bool release;
    };
    const Case cases[] = {
        {HostPrivacyHotkey::defaultRelease(), true, true},
        {{37, control | option}, true, false},          // the local privacy enter hotkey
        {{37, control | option | shift}, true, true},   // differs from it by shift
        {{35, option | shift}, false, false},           // neither control nor command
        {{56, command}, false, false},                  // the shift key itself
        {{63, control}, false, false},                  // function key, last modifier code
        {{82, command}, false, false},                  // a keypad key has no name
        {{10, command}, false, false},                  // nor has the ISO section key
        {{122, command}, true, true},                   // F1
        {{49, control}, true, true},                    // Space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hotkey.keyCode << "/" << c.hotkey.modifiers);
        EXPECT_EQ(c.hotkey.isAcceptable(), c.acceptable);
        EXPECT_EQ(c.hotkey.isAcceptableRelease(), c.release);
    }
}

TEST(HostPrivacyHotkey, ShowsGlyphsInTheFixedOrder) {
    EXPECT_EQ(HostPrivacyHotkey::defaultRelease().displayString(), "\u2303\u2325\u2318P");
    EXPECT_EQ((HostPrivacyHotkey{49, command | shift}).displayString(), "\u21E7\u2318Space");
    EXPECT_EQ((HostPrivacyHotkey{36, command}).displayString(), "\u2318\u21A9");
    EXPECT_EQ((HostPrivacyHotkey{10, command | capsLock | function}).displayString(), "\u2318?");

    const std::vector<HostPrivacyKeycap> caps = HostPrivacyHotkey::defaultRelease().keycaps();
    const std::vector<HostPrivacyKeycap> expected{{"control", "\u2303", "control"},
                                                  {"option", "\u2325", "option"},
                                                  {"command", "\u2318", "command"},
                                                  {"key", "P", std::nullopt}};
    EXPECT_EQ(caps, expected);
    EXPECT_EQ((HostPrivacyHotkey{10, 0}).keycaps(), (std::vector<HostPrivacyKeycap>{{"key", "?", std::nullopt}}));
}

TEST(HostPrivacyHotkey, MatchesIgnoringCapsLockAndFunction) {
    const HostPrivacyHotkey hotkey{35, control | option | command | capsLock};
    EXPECT_TRUE(hotkey.matches(35, RemoteKeyModifiers(std::uint16_t(control | option | command | function))));
    EXPECT_FALSE(hotkey.matches(35, RemoteKeyModifiers(std::uint16_t(control | option | command | shift))));
    EXPECT_FALSE(hotkey.matches(12, RemoteKeyModifiers(std::uint16_t(control | option | command))));
    EXPECT_EQ(HostPrivacyHotkey::heldKeycapIDs(RemoteKeyModifiers(std::uint16_t(command | shift)), true),
              (std::set<std::string>{"shift", "command", "key"}));
    EXPECT_TRUE(HostPrivacyHotkey::heldKeycapIDs(RemoteKeyModifiers(), false).empty());
}

TEST(HostPrivacyHotkey, DecodesOnlyTheWholeStoredForm) {
    EXPECT_EQ(HostPrivacyHotkey::decode(R"({"keyCode":35,"modifiers":14})"), HostPrivacyHotkey::defaultRelease());
    EXPECT_EQ(HostPrivacyHotkey::decode(R"({"modifiers":14,"keyCode":35})"), HostPrivacyHotkey::defaultRelease());
    for (const char* bad : {R"({"keyCode":35})", R"({"keyCode":"35","modifiers":14})", R"({"keyCode":65536,"modifiers":0})",
                            R"({"keyCode":-1,"modifiers":0})", R"({"keyCode":3.5,"modifiers":0})", "[35,14]", "not json"}) {
        EXPECT_EQ(HostPrivacyHotkey::decode(bad), std::nullopt) << bad;
    }
    const HostPrivacyHotkey hotkey{40, control | shift};
    EXPECT_EQ(HostPrivacyHotkey::decode(hotkey.encoded()), hotkey);
}

TEST(HostPrivacyHotkey, EncodesTheStoredFormByteForByte) {
    // Stored preferences written by earlier versions hold exactly these bytes.
    EXPECT_EQ((HostPrivacyHotkey{40, control | shift}).encoded(), R"({"keyCode":40,"modifiers":3})");
    EXPECT_EQ((HostPrivacyHotkey{65535, 65535}).encoded(), R"({"keyCode":65535,"modifiers":65535})");
    EXPECT_EQ((HostPrivacyHotkey{0, 0}).encoded(), R"({"keyCode":0,"modifiers":0})");
}

TEST(HostPrivacyHotkey, RejectionTextInTheCallersLanguage) {
    EXPECT_EQ(HostPrivacyHotkey::releaseRejection(false), "Use \u2303 or \u2318 with a regular key, other than \u2303\u2325L");
    EXPECT_EQ(HostPrivacyHotkey::releaseRejection(true), "需要包含 \u2303 或 \u2318 再加一个普通按键，且不能是 \u2303\u2325L");
    // A locale literal takes the locale overload (a pointer would otherwise turn into `true`).
    EXPECT_EQ(HostPrivacyHotkey::releaseRejection("ru-RU"),
              "Используйте \u2303 или \u2318 с обычной клавишей. Сочетание \u2303\u2325L уже занято.");
    EXPECT_EQ(HostPrivacyHotkey::releaseRejection("pt"), HostPrivacyHotkey::releaseRejection(false));
}

}  // namespace
}  // namespace lumorra::host
