#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::mackit {

// The keys a user can hold for dictation. The text form is the name the settings store.
enum class MacDictationHotkey { fn, rightOption, controlOption };

// Bits of a keyboard event's modifier-flag word.
namespace MacModifierFlags {
inline constexpr std::uint64_t fn = 0x800000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t option = 0x080000;
inline constexpr std::uint64_t control = 0x040000;
inline constexpr std::uint64_t shift = 0x020000;
inline constexpr std::uint64_t rightOptionKey = 0x000040;  // device-dependent
inline constexpr std::uint64_t leftOptionKey = 0x000020;   // device-dependent
// fn, Command, Option, Control and Shift; Caps Lock is left out on purpose.
inline constexpr std::uint64_t modifierMask = 0x9E0000;
}  // namespace MacModifierFlags

inline constexpr std::array<MacDictationHotkey, 3> allDictationHotkeys{
    MacDictationHotkey::fn, MacDictationHotkey::rightOption, MacDictationHotkey::controlOption};

std::string_view toText(MacDictationHotkey hotkey);
std::optional<MacDictationHotkey> dictationHotkeyFromText(std::string_view text);

// The hotkey is pressed, whatever else is.
bool isDown(MacDictationHotkey hotkey, std::uint64_t flags);
// The hotkey is pressed and no other modifier is.
bool isExact(MacDictationHotkey hotkey, std::uint64_t flags);

}  // namespace lumorra::mackit
