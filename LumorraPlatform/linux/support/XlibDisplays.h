#pragma once

#include <X11/Xlib.h>

namespace lumorra::platform::xlib {

// XOpenDisplay and XCloseDisplay, one at a time across the process: libXext keeps per-extension
// display lists that two threads opening or closing connections at once can corrupt (a double free
// when two threads close their last connections together).
Display* openDisplay(const char* name);
int closeDisplay(Display* display);

}  // namespace lumorra::platform::xlib
