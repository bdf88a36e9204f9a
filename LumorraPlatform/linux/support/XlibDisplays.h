#pragma once

#include <X11/Xlib.h>

namespace lumorra::platform::xlib {

// XOpenDisplay and XCloseDisplay, one at a time across the process: libXext keeps per-extension
// display lists that two threads opening or closing connections at once can corrupt (a double free
// when two threads close their last connections together).
//
// A connection opened here has libXrender's record of it made at once. Xft frees its glyph sets through
// libXrender when the connection closes; were Xft's record made first, libXrender's would be torn down
// before that and then made anew for the closing connection, and never removed: the next connection
// given the same address would take its stale extension codes (Render requests with a wrong opcode, no
// picture formats) and crash in the first picture it makes.
Display* openDisplay(const char* name);
int closeDisplay(Display* display);

}  // namespace lumorra::platform::xlib
