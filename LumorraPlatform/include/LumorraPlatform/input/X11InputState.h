#pragma once

#include "LumorraPlatform/input/InputState.h"

#include <string>

namespace lumorra::platform {

// The input state of an X server: keys from XQueryKeymap, through the same table of Mac key codes to
// keysyms the XTest sink posts with (a code with no key on this server is up); modifiers and buttons
// from XQueryPointer's mask (Mod1 is Option, Mod4 Command). Uses the calling thread's connection;
// without a server every query says held.
class X11InputState final : public InputState {
public:
    explicit X11InputState(std::string displayName);

    bool keyIsDown(std::uint16_t keyCode) override;
    std::uint64_t modifierFlags() override;
    bool buttonIsDown(std::int32_t button) override;

private:
    std::string displayName_;
};

}  // namespace lumorra::platform
