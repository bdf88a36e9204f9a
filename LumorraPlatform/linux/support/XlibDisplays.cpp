#include "linux/support/XlibDisplays.h"

#include <X11/extensions/Xrender.h>

#include <mutex>

namespace lumorra::platform::xlib {

namespace {

std::mutex& displaysMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Display* openDisplay(const char* name) {
    const std::scoped_lock hold(displaysMutex());
    Display* display = XOpenDisplay(name);
    if (display) {
        int events = 0, errors = 0;
        (void)XRenderQueryExtension(display, &events, &errors);  // only to make libXrender's record first
    }
    return display;
}

int closeDisplay(Display* display) {
    const std::scoped_lock hold(displaysMutex());
    return XCloseDisplay(display);
}

}  // namespace lumorra::platform::xlib
