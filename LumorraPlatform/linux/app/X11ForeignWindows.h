#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace lumorra::platform {

// Whether a viewable top-level window of another client (directly under the root, or one level below a
// window manager's frame) carries a title this connection can read: _NET_WM_NAME, else WM_NAME. The
// owner is the window's _NET_WM_PID (0 when it has none) and its WM_CLASS class name. X errors of
// windows that vanish during the scan count as missing evidence.
bool readsForeignWindowTitle(Display* display, std::int32_t selfPid);

}  // namespace lumorra::platform
