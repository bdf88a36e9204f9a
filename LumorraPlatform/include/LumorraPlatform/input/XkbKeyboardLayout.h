#pragma once

#include "LumorraPlatform/input/KeyboardLayout.h"

#include <string>

namespace lumorra::platform {

// The XKB layout of the keyboard's current group on an X server, from the server's rule names: plain
// "us" (no variant) is the US input source, "com.apple.keylayout.US"; any other layout keeps its XKB
// name, with its variant after a "(" ("gb", "us(dvorak)"). None without a server or rule names.
class XkbKeyboardLayout final : public KeyboardLayout {
public:
    explicit XkbKeyboardLayout(std::string displayName);

    std::optional<std::string> currentLayoutId() const override;
    // The character of the X key that the input sink presses for this key code, in the current group.
    std::optional<std::vector<std::uint16_t>> translate(std::uint16_t keyCode) const override;

    static constexpr const char* usLayoutId = "com.apple.keylayout.US";

private:
    std::string displayName_;
};

}  // namespace lumorra::platform
