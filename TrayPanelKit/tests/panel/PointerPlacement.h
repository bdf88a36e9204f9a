#pragma once

#include "TrayPanelKit/ui/Geometry.h"

#include <X11/Xlib.h>

namespace lumorra::tray {

// Moves the pointer of the display `d` to `at` on the root window, as a user's mouse would.
inline void warp(Display* d, ui::Point at) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, static_cast<int>(at.x), static_cast<int>(at.y));
    XSync(d, False);
}

// Puts the pointer back where it was when the test ends, so a test's hover never reaches the next one.
struct PutBack {
    Display* d;
    ui::Point at;
    ~PutBack() { warp(d, at); }
};

}  // namespace lumorra::tray
