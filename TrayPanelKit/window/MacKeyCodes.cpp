/*
 * Maps X keysyms to the panel's key codes by a linear search of one small table; a keysym outside
 * it gives nullopt, and Return and the keypad's Enter share one code.
 */
#include "window/MacKeyCodes.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace lumorra::tray {

namespace {
constexpr std::array<std::pair<unsigned long, int>, 8> kTable = {{
    {XK_Down, kKeyCodeDown},
    {XK_Up, kKeyCodeUp},
    {XK_Left, kKeyCodeLeft},
    {XK_Right, kKeyCodeRight},
    {XK_Return, kKeyCodeReturn},
    {XK_KP_Enter, kKeyCodeReturn},
    {XK_space, kKeyCodeSpace},
    {XK_Escape, kKeyCodeEscape},
}};
}  // namespace

std::optional<int> macKeyCodeForKeysym(unsigned long keysym) noexcept {
    for (const auto& [sym, code] : kTable) {
        if (sym == keysym) return code;
    }
    return std::nullopt;
}

}  // namespace lumorra::tray
