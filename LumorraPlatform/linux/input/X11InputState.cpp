#include "LumorraPlatform/input/X11InputState.h"

#include "linux/capture/X11Screen.h"
#include "linux/input/MacKeyCodeKeysyms.h"

#include <X11/Xlib.h>

#include <optional>
#include <utility>

namespace lumorra::platform {

namespace {

constexpr std::uint64_t everyModifier = InputState::capsLockFlag | InputState::shiftFlag | InputState::controlFlag |
                                        InputState::optionFlag | InputState::commandFlag;

// The pointer's mask of keys and buttons; none when the server cannot be asked.
std::optional<unsigned> pointerMask(const std::string& name) {
    Display* display = x11::threadDisplay(name);
    if (!display) return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    const bool read = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    if (x11::XErrors::take(display) != 0 || !read) return std::nullopt;
    return mask;
}

}  // namespace

X11InputState::X11InputState(std::string displayName) : displayName_(std::move(displayName)) {}

bool X11InputState::keyIsDown(std::uint16_t keyCode) {
    Display* display = x11::threadDisplay(displayName_);
    if (!display) return true;
    const unsigned long keysym = x11::keysymOfMacKeyCode(keyCode);
    const KeyCode code = keysym ? XKeysymToKeycode(display, keysym) : KeyCode{0};
    char keys[32] = {};
    XQueryKeymap(display, keys);
    if (x11::XErrors::take(display) != 0) return true;
    if (!code) return false;  // no such key on this server: nobody can hold it
    return ((keys[code / 8] >> (code % 8)) & 1) != 0;
}

std::uint64_t X11InputState::modifierFlags() {
    const auto mask = pointerMask(displayName_);
    if (!mask) return everyModifier;
    std::uint64_t flags = 0;
    if (*mask & LockMask) flags |= capsLockFlag;
    if (*mask & ShiftMask) flags |= shiftFlag;
    if (*mask & ControlMask) flags |= controlFlag;
    if (*mask & Mod1Mask) flags |= optionFlag;
    if (*mask & Mod4Mask) flags |= commandFlag;
    return flags;
}

bool X11InputState::buttonIsDown(std::int32_t button) {
    const auto mask = pointerMask(displayName_);
    if (!mask) return true;
    switch (button) {
        case 0: return (*mask & Button1Mask) != 0;
        case 1: return (*mask & Button3Mask) != 0;
        case 2: return (*mask & Button2Mask) != 0;
        default: return false;
    }
}

}  // namespace lumorra::platform
