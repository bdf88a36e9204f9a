#include "LumorraRemoteProtocol/controller/RemoteComputerAbsolutePointerPolicy.h"
#include "LumorraRemoteProtocol/keyboard/RemoteComputerKeyboard.h"
#include "LumorraRemoteProtocol/keyboard/RemoteComputerKeyboardChordState.h"
#include "LumorraRemoteProtocol/keyboard/RemoteComputerKeyboardPage.h"
#include "LumorraRemoteProtocol/keyboard/RemoteComputerLocalShortcutPolicy.h"
#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardHeaderCopy.h"
#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardHeaderLayout.h"
#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardSurface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace Keyboard = RemoteComputerKeyboard;
using Key = RemoteComputerKeyboardKey;
using Mods = RemoteKeyModifiers;
using Platform = RemoteTargetPlatform;

const Key* find(const std::vector<Keyboard::Row>& rows, const std::string& id) {
    for (const auto& row : rows)
        for (const auto& key : row)
            if (key.id == id) return &key;
    return nullptr;
}

std::vector<std::size_t> rowSizes(const std::vector<Keyboard::Row>& rows) {
    std::vector<std::size_t> sizes;
    for (const auto& row : rows) sizes.push_back(row.size());
    return sizes;
}

TEST(RemoteComputerKeyboard, KeyForACharacter) {
    const Key a{"a", "A", std::nullopt, 0};
    EXPECT_EQ(Keyboard::key("a"), a);
    EXPECT_EQ(Keyboard::key("A"), a);
    EXPECT_EQ(Keyboard::key("7"), (Key{"7", "7", std::nullopt, 26}));
    EXPECT_EQ(Keyboard::key("M"), (Key{"m", "M", std::nullopt, 46}));
    EXPECT_EQ(Keyboard::key("\n"), (Key{"return", "Enter", std::nullopt, 36}));
    for (const char* none : {"-", " ", "\xC3\xA9", "\xC3\x89", "e\xCC\x81", "\r\n", "", "ab", "\xEF\xBD\x81" /* fullwidth a */})
        EXPECT_EQ(Keyboard::key(none), std::nullopt) << none;

    // Every letter and digit has its own code.
    std::set<std::uint16_t> codes;
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz0123456789")) {
        const auto key = Keyboard::key(std::string(1, c));
        ASSERT_TRUE(key) << c;
        codes.insert(key->keyCode);
    }
    EXPECT_EQ(codes.size(), 36u);
}

TEST(RemoteComputerKeyboard, LetterPage) {
    const auto& rows = Keyboard::letterPageRows();
    EXPECT_EQ(rowSizes(rows), (std::vector<std::size_t>{10, 10, 10, 10, 9}));
    EXPECT_EQ(rows[0][4], (Key{"\\", "\\", "|", 42}));
    EXPECT_EQ(rows[0][6], (Key{"'", "'", "\"", 39}));
    EXPECT_EQ(rows[1][0], *Keyboard::key("1"));
    EXPECT_EQ(rows[1][9], *Keyboard::key("0"));
    EXPECT_EQ(rows[2][0].id, "q");
    EXPECT_EQ(rows[3][9], (Key{"delete", "⌫", std::nullopt, 51}));
    EXPECT_EQ(rows[4][7], (Key{"space", "Space", std::nullopt, 49}));
    EXPECT_EQ(rows[4][8], (Key{"return", "Enter", std::nullopt, 36}));
    for (const auto& row : rows)
        for (const auto& key : row) {
            EXPECT_FALSE(key.isStickyModifier()) << key.id;
            EXPECT_FALSE(key.sendsFunctionBit) << key.id;
            EXPECT_NE(key.id, "?");
        }
}

TEST(RemoteComputerKeyboard, FunctionPageAndItsPlatformVariants) {
    const auto& rows = Keyboard::functionPageRows();
    EXPECT_EQ(rowSizes(rows), (std::vector<std::size_t>(5, 6)));
    const struct {
        const char* id;
        std::uint16_t code;
    } functionKeys[] = {{"f1", 122}, {"f5", 96}, {"f12", 111}, {"f13", 105}, {"f14", 107}, {"f15", 113}};
    for (const auto& f : functionKeys) {
        const Key* key = find(rows, f.id);
        ASSERT_NE(key, nullptr) << f.id;
        EXPECT_EQ(key->keyCode, f.code) << f.id;
        EXPECT_TRUE(key->sendsFunctionBit) << f.id;
        EXPECT_EQ(key->label, "F" + std::string(f.id + 1));
    }
    EXPECT_EQ(*find(rows, "`"), (Key{"`", "`", "~", 50}));
    EXPECT_EQ(*find(rows, "blank-up"), (Key{"blank-up", "", std::nullopt, 0}));
    EXPECT_FALSE(find(rows, "esc")->sendsFunctionBit);

    const struct {
        Platform platform;
        const char* insLabel;
        std::uint16_t forwardDelete;
    } variants[] = {{Platform::macOS, "Help", 51},
                    {Platform::windows, "Ins", 117},
                    {Platform::linux, "Ins", 117},
                    {Platform::unknown, "Ins", 51}};
    for (const auto& v : variants) {
        const auto adapted = Keyboard::functionPageRows(v.platform);
        EXPECT_EQ(find(adapted, "ins")->label, v.insLabel);
        EXPECT_EQ(find(adapted, "ins")->keyCode, 114);
        EXPECT_EQ(find(adapted, "fwd-del")->keyCode, v.forwardDelete);
        EXPECT_EQ(find(adapted, "fwd-del")->label, "Del");
        EXPECT_EQ(rowSizes(adapted), rowSizes(rows));
    }
    EXPECT_EQ(Keyboard::functionPageRows(Platform::unknown), rows);
}

TEST(RemoteComputerKeyboard, ModifierKeysPerPlatform) {
    const struct {
        Platform platform;
        std::vector<std::string> labels;
    } cases[] = {{Platform::macOS, {"Control", "Shift", "Option", "⌘"}},
                 {Platform::windows, {"Ctrl", "Shift", "Alt", "Win"}},
                 {Platform::linux, {"Ctrl", "Shift", "Alt", "Meta"}},
                 {Platform::unknown, {"Ctrl", "Shift", "Alt", "Meta"}}};
    const std::vector<std::uint16_t> codes{59, 56, 58, 55};
    const std::vector<Mods> latched{Mods::control(), Mods::shift(), Mods::option(), Mods::command()};
    for (const auto& c : cases) {
        const auto keys = Keyboard::modifierKeys(c.platform);
        ASSERT_EQ(keys.size(), 4u);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].label, c.labels[i]);
            EXPECT_EQ(keys[i].keyCode, codes[i]);
            EXPECT_EQ(keys[i].stickyModifier, latched[i]);
            EXPECT_FALSE(keys[i].sendsFunctionBit);
        }
    }
    EXPECT_EQ(Keyboard::modifierKeys(Platform::macOS), Keyboard::modifierKeys());
}

TEST(RemoteComputerKeyboard, PagesAndSurfacesReadTheirTexts) {
    EXPECT_EQ(toWireText(RemoteComputerKeyboardPage::functions), "functions");
    EXPECT_EQ(remoteComputerKeyboardPageFromWireText("letters"), RemoteComputerKeyboardPage::letters);
    EXPECT_EQ(remoteKeyboardSurfaceFromWireText("computer"), RemoteKeyboardSurface::computer);
    EXPECT_EQ(toWireText(RemoteKeyboardSurface::ime), "ime");
    EXPECT_EQ(remoteKeyboardSurfaceFromWireText("IME"), std::nullopt);
}

TEST(RemoteComputerKeyboardChordState, ModifiersLatchForOneKeyOutsideComboMode) {
    RemoteComputerKeyboardChordState chord;
    chord.toggleModifier(Mods::command());
    chord.toggleModifier(Mods::command());
    EXPECT_EQ(chord.modifiers, Mods{});

    chord.toggleModifier(Mods::shift());
    chord.toggleModifier({Mods::shift(), Mods::command()});  // not all held: added
    EXPECT_EQ(chord.modifiers, (Mods{Mods::shift(), Mods::command()}));
    chord.toggleModifier({Mods::shift(), Mods::command()});  // all held: removed
    EXPECT_EQ(chord.modifiers, Mods{});
    chord.toggleModifier({});
    EXPECT_EQ(chord.modifiers, Mods{});

    chord.toggleModifier(Mods::option());
    chord.consumeAfterCharacter();
    EXPECT_EQ(chord.modifiers, Mods{});

    chord.toggleComboMode();
    chord.toggleModifier(Mods::control());
    chord.consumeAfterCharacter();
    EXPECT_EQ(chord.modifiers, Mods::control());
    chord.toggleComboMode();
    EXPECT_EQ(chord, RemoteComputerKeyboardChordState{});
}

TEST(RemoteKeyboardHeader, TitlesAndWidths) {
    using Surface = RemoteKeyboardSurface;
    EXPECT_EQ(RemoteKeyboardHeaderCopy::title(Surface::computer, false, Platform::macOS), "Mac Keyboard");
    EXPECT_EQ(RemoteKeyboardHeaderCopy::title(Surface::computer, false, Platform::windows), "PC Keyboard");
    EXPECT_EQ(RemoteKeyboardHeaderCopy::title(Surface::computer, false, Platform::linux), "PC Keyboard");
    EXPECT_EQ(RemoteKeyboardHeaderCopy::title(Surface::computer, false, Platform::unknown), "Keyboard");
    EXPECT_EQ(RemoteKeyboardHeaderCopy::title(Surface::computer, true, Platform::macOS), "电脑键盘");
    EXPECT_EQ(RemoteKeyboardHeaderCopy::title(Surface::ime, false, Platform::windows), "IME");
    EXPECT_EQ(RemoteKeyboardHeaderCopy::title(Surface::ime, true, Platform::unknown), "输入法");

    namespace Layout = RemoteKeyboardHeaderLayout;
    EXPECT_NEAR(Layout::estimatedTitleWidth("PC Keyboard"), 109.82, 1e-9);
    EXPECT_TRUE(Layout::wouldWrap("PC Keyboard", 108));
    EXPECT_FALSE(Layout::wouldWrap("PC Keyboard", 110));
    EXPECT_NEAR(Layout::estimatedTitleWidth("电脑键盘"), 4 * 16.83, 1e-9);
    EXPECT_NEAR(Layout::estimatedTitleWidth("a\r\nb"), 3 * 10.54, 1e-9);      // CR LF is one ASCII character
    EXPECT_NEAR(Layout::estimatedTitleWidth("e\xCC\x81 "), 16.83 + 4.42, 1e-9);  // a combining mark is not ASCII
    EXPECT_EQ(Layout::estimatedTitleWidth(""), 0);
}

TEST(RemoteComputerAbsolutePointerPolicy, MapsTapsOnThePictureOnly) {
    // 1920 by 1080 in 390 by 844: the picture is 390 by 219.375 between bars of 312.3125.
    const RemoteSize view{390, 844}, remote{1920, 1080};
    const double top = 312.3125;
    const struct {
        RemotePoint tap;
        std::optional<RemotePoint> remote;
    } cases[] = {
        {{195, 422}, RemotePoint{960, 540}},
        {{100, 100}, std::nullopt},                 // in the letterbox bar
        {{195, top - 0.4}, RemotePoint{960, 0}},    // just outside the edge maps onto it
        {{195, top - 0.6}, std::nullopt},
        {{-0.4, 422}, RemotePoint{0, 540}},
        {{390.4, 422}, RemotePoint{1920, 540}},
        {{390.6, 422}, std::nullopt},
        {{195, 844 - top + 0.4}, RemotePoint{960, 1080}},
        {{std::nan(""), 422}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteComputerAbsolutePointerPolicy::remotePoint(c.tap, view, remote), c.remote) << c.tap.x << " " << c.tap.y;
    EXPECT_EQ(RemoteComputerAbsolutePointerPolicy::remotePoint({1, 1}, {0, 844}, remote), std::nullopt);
    EXPECT_EQ(RemoteComputerAbsolutePointerPolicy::remotePoint({1, 1}, view, {1920, 0}), std::nullopt);
}

TEST(RemoteComputerLocalShortcutPolicy, KeepsCommandQAndCommandW) {
    const struct {
        std::uint16_t code;
        Mods modifiers;
        bool local;
    } cases[] = {
        {12, Mods::command(), true},
        {13, {Mods::command(), Mods::shift()}, true},
        {12, {Mods::command(), Mods::capsLock(), Mods::function()}, true},
        {12, {Mods::command(), Mods::option()}, false},
        {13, {Mods::command(), Mods::control()}, false},
        {12, {}, false},
        {12, Mods::shift(), false},
        {14, Mods::command(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteComputerLocalShortcutPolicy::shouldKeepLocal(c.code, c.modifiers), c.local)
            << c.code << " " << c.modifiers.rawValue;
}

}  // namespace
}  // namespace lumorra::protocol
