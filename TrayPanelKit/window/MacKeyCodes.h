#pragma once

#include <optional>

namespace lumorra::tray {

// The panel's views handle keys by the platform-neutral key codes its controls were written against
// (the Mac virtual key codes); X keysyms map onto them here, in one table.
inline constexpr int kKeyCodeReturn = 36;
inline constexpr int kKeyCodeSpace = 49;
inline constexpr int kKeyCodeEscape = 53;
inline constexpr int kKeyCodeLeft = 123;
inline constexpr int kKeyCodeRight = 124;
inline constexpr int kKeyCodeDown = 125;
inline constexpr int kKeyCodeUp = 126;

std::optional<int> macKeyCodeForKeysym(unsigned long keysym) noexcept;

}  // namespace lumorra::tray
