/*
 * Names the push-to-talk hotkeys and tests them against modifier bits. The hold detector starts a
 * hold on isExact() but keeps it while the looser isDown() is true.
 */
#include "dictation/MacDictationHotkey.h"

namespace lumorra::mackit {

namespace flags = MacModifierFlags;

std::string_view toText(MacDictationHotkey hotkey) {
    switch (hotkey) {
        case MacDictationHotkey::fn: return "fn";
        case MacDictationHotkey::rightOption: return "rightOption";
        case MacDictationHotkey::controlOption: return "controlOption";
    }
    return "fn";
}

// None for an unknown or differently cased text, so the caller chooses the default.
std::optional<MacDictationHotkey> dictationHotkeyFromText(std::string_view text) {
    for (const MacDictationHotkey hotkey : allDictationHotkeys) {
        if (toText(hotkey) == text) return hotkey;
    }
    return std::nullopt;
}

bool isDown(MacDictationHotkey hotkey, std::uint64_t bits) {
    switch (hotkey) {
        case MacDictationHotkey::fn: return (bits & flags::fn) != 0;
        case MacDictationHotkey::rightOption: return (bits & flags::rightOptionKey) != 0;
        case MacDictationHotkey::controlOption:
            // Both bits must be set; a plain non-zero test would accept Control or Option alone.
            // Extra modifiers such as Shift do not matter here.
            return (bits & (flags::control | flags::option)) == (flags::control | flags::option);
    }
    return false;
}

bool isExact(MacDictationHotkey hotkey, std::uint64_t bits) {
    switch (hotkey) {
        // Any second modifier within the mask breaks equality, so fn with Shift is down but not
        // exact.
        case MacDictationHotkey::fn: return (bits & flags::modifierMask) == flags::fn;
        case MacDictationHotkey::rightOption: {
            // The left key's bit must be clear too, so both Option keys together are not a hold.
            constexpr std::uint64_t sides = flags::rightOptionKey | flags::leftOptionKey;
            // The general Option bit is required along with the right key's bit.
            return (bits & (flags::modifierMask | sides)) == (flags::option | flags::rightOptionKey);
        }
        case MacDictationHotkey::controlOption:
            return (bits & flags::modifierMask) == (flags::control | flags::option);
    }
    return false;
}

}  // namespace lumorra::mackit
