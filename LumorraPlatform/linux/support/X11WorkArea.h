#pragma once

#include "LumorraPlatform/capture/ScreenCaptureTypes.h"

#include <X11/Xlib.h>

#include <optional>

namespace lumorra::platform::x11 {

// The _NET_WORKAREA of the current desktop, when a window manager publishes one.
std::optional<PlatformRect> workArea(Display* display);

// The intersection of two rectangles; empty (no width and height) when they do not meet.
PlatformRect intersection(const PlatformRect& a, const PlatformRect& b);

}  // namespace lumorra::platform::x11
