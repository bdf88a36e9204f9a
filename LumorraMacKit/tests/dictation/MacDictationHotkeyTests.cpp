/*
 * Checks the fixed names and order of the dictation hotkeys, and the two questions asked of a set
 * of modifier bits: whether the hotkey is down, and whether it is down with no other modifier that
 * counts.
 */
#include "dictation/MacDictationHotkey.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

namespace flags = MacModifierFlags;

TEST(MacDictationHotkey, NamesRoundTripInOrderAndUnknownNamesGiveNothing) {
    ASSERT_EQ(allDictationHotkeys.size(), 3u);
    EXPECT_EQ(toText(allDictationHotkeys[0]), "fn");
    EXPECT_EQ(toText(allDictationHotkeys[1]), "rightOption");
    EXPECT_EQ(toText(allDictationHotkeys[2]), "controlOption");
    for (const MacDictationHotkey hotkey : allDictationHotkeys) {
        EXPECT_EQ(dictationHotkeyFromText(toText(hotkey)), hotkey);
    }
    // Both a key that is not offered and a name in other capitals are refused.
    EXPECT_EQ(dictationHotkeyFromText("capsLock"), std::nullopt);
    EXPECT_EQ(dictationHotkeyFromText("FN"), std::nullopt);
    EXPECT_EQ(dictationHotkeyFromText(""), std::nullopt);
}

struct Predicate {
    MacDictationHotkey hotkey;
    std::uint64_t bits;
    // True even when further modifiers are held; exact is the stricter answer.
    bool down;
    bool exact;
};

class HotkeyPredicate : public ::testing::TestWithParam<Predicate> {};

TEST_P(HotkeyPredicate, DownAndExact) {
    const Predicate& p = GetParam();
    EXPECT_EQ(isDown(p.hotkey, p.bits), p.down) << std::hex << p.bits;
    EXPECT_EQ(isExact(p.hotkey, p.bits), p.exact) << std::hex << p.bits;
}

// For rightOption, 0x080040 is the option bit plus the right key's bit, so it is down and exact.
// 0x080020 lacks the right key's bit and is neither; 0x080060 has both side bits, so it is down
// but not exact. controlOption ignores the side: 0x0C0040 is still exact.
INSTANTIATE_TEST_SUITE_P(
    Flags, HotkeyPredicate,
    ::testing::Values(Predicate{MacDictationHotkey::fn, flags::fn, true, true},
                      Predicate{MacDictationHotkey::fn, flags::fn | 0x010000, true, true},  // Caps Lock
                      Predicate{MacDictationHotkey::fn, flags::fn | flags::command, true, false},
                      Predicate{MacDictationHotkey::fn, flags::shift, false, false},
                      Predicate{MacDictationHotkey::rightOption, 0x080040, true, true},
                      Predicate{MacDictationHotkey::rightOption, 0x080020, false, false},
                      Predicate{MacDictationHotkey::rightOption, 0x080060, true, false},
                      Predicate{MacDictationHotkey::rightOption, 0x080040 | flags::shift, true, false},
                      Predicate{MacDictationHotkey::controlOption, 0x0C0000, true, true},
                      Predicate{MacDictationHotkey::controlOption, 0x0C0000 | flags::shift, true, false},
                      Predicate{MacDictationHotkey::controlOption, 0x0C0040, true, true},
                      Predicate{MacDictationHotkey::controlOption, flags::option, false, false}));

}  // namespace
}  // namespace lumorra::mackit
