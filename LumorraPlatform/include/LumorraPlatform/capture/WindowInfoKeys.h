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
    // The window's frame in global points, origin at the top left (numbers); absent when unknown.
    static constexpr std::string_view boundsX = "kCGWindowBounds.X";
    static constexpr std::string_view boundsY = "kCGWindowBounds.Y";
    static constexpr std::string_view boundsWidth = "kCGWindowBounds.Width";
    static constexpr std::string_view boundsHeight = "kCGWindowBounds.Height";
};

}  // namespace lumorra::platform
