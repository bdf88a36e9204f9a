#pragma once

#include <cstdint>

namespace lumorra::platform::x11 {

// The X keysym of a Mac virtual key code (ANSI layout), 0 for a code with no X counterpart (the
// function key, ISO and JIS keys).
unsigned long keysymOfMacKeyCode(std::uint16_t keyCode) noexcept;

}  // namespace lumorra::platform::x11
