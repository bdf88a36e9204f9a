#pragma once

#include <cstdint>
#include <optional>

namespace lumorra::platform::x11 {

// The X keysym of a Mac virtual key code (ANSI layout), 0 for a code with no X counterpart (the
// function key, ISO and JIS keys).
unsigned long keysymOfMacKeyCode(std::uint16_t keyCode) noexcept;

// The Mac virtual key code of an X keysym (the table above read backwards), none when it has none.
std::optional<std::uint16_t> macKeyCodeOfKeysym(unsigned long keysym) noexcept;

}  // namespace lumorra::platform::x11
