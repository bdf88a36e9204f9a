#pragma once

#include <string_view>

namespace lumorra::platform {

// The keys of a window description in the window server's window list.
struct WindowInfoKeys {
    static constexpr std::string_view number = "kCGWindowNumber";      // integer, 32-bit unsigned
    static constexpr std::string_view name = "kCGWindowName";          // text
    static constexpr std::string_view ownerPID = "kCGWindowOwnerPID";  // integer
    static constexpr std::string_view ownerName = "kCGWindowOwnerName";  // text, the owning process's name
    static constexpr std::string_view layer = "kCGWindowLayer";          // integer
};

}  // namespace lumorra::platform
