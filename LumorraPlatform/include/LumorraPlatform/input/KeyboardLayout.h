#pragma once

#include <optional>
#include <string>

namespace lumorra::platform {

// The keyboard layout that typed keys go through now, named as the system's input sources are
// ("com.apple.keylayout.US").
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // Any thread; may block for a round trip to the input system. None when there is no current layout.
    virtual std::optional<std::string> currentLayoutId() const = 0;
};

}  // namespace lumorra::platform
