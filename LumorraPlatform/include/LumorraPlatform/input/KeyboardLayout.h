#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// The keyboard layout that typed keys go through now, named as the system's input sources are
// ("com.apple.keylayout.US").
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // Any thread; may block for a round trip to the input system. None when there is no current layout.
    virtual std::optional<std::string> currentLayoutId() const = 0;
    // The UTF-16 units the key with this virtual key code types in the current layout with no modifier
    // held; none when there is no current layout, the layout has no key data or the key types nothing.
    virtual std::optional<std::vector<std::uint16_t>> translate(std::uint16_t keyCode) const = 0;
};

}  // namespace lumorra::platform
