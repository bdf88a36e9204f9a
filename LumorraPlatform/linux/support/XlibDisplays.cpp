#include "linux/support/XlibDisplays.h"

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
    return XOpenDisplay(name);
}

int closeDisplay(Display* display) {
    const std::scoped_lock hold(displaysMutex());
    return XCloseDisplay(display);
}

}  // namespace lumorra::platform::xlib
