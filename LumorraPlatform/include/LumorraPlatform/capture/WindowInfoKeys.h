#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"
#include "LumorraPlatform/system/PlatformDictionary.h"

#include <optional>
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
    // The window's opacity, 0 (transparent) to 1 (number); absent when the window sets none (opaque).
    static constexpr std::string_view alpha = "kCGWindowAlpha";
};

// The number under `key`, integer or floating-point; none when it is missing or of another kind.
inline std::optional<double> numberValue(const PlatformDictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    if (const auto* real = std::get_if<double>(&found->second)) return *real;
    if (const auto* integer = std::get_if<std::int64_t>(&found->second)) return static_cast<double>(*integer);
    return std::nullopt;
}

// The window's frame; none when a part of it is missing or no number.
inline std::optional<PlatformRect> windowBounds(const PlatformDictionary& window) {
    const auto x = numberValue(window, WindowInfoKeys::boundsX), y = numberValue(window, WindowInfoKeys::boundsY);
    const auto width = numberValue(window, WindowInfoKeys::boundsWidth);
    const auto height = numberValue(window, WindowInfoKeys::boundsHeight);
    if (!x || !y || !width || !height) return std::nullopt;
    return PlatformRect{*x, *y, *width, *height};
}

}  // namespace lumorra::platform
