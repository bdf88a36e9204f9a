#pragma once

#include <X11/Xlib.h>

#include <set>

namespace lumorra::platform::x11 {

// The slave devices through which XTest input enters the server.
std::set<int> xtestDevices(Display* display);

}  // namespace lumorra::platform::x11
