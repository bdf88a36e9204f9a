#include "LumorraPlatform/input/XScreenSaverIdleTime.h"

#include "linux/capture/X11Screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <utility>

namespace lumorra::platform {

namespace {

std::optional<double> idleSeconds(const std::string& name) {
    Display* display = x11::threadDisplay(name);
    if (!display) return std::nullopt;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    const bool read = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0;
    const unsigned long idle = info->idle;
    XFree(info);
    if (x11::XErrors::take(display) != 0 || !read) return std::nullopt;
    return static_cast<double>(idle) / 1000.0;
}

}  // namespace

XScreenSaverIdleTime::XScreenSaverIdleTime(std::string displayName) : displayName_(std::move(displayName)) {}

std::optional<double> XScreenSaverIdleTime::combinedSeconds() { return idleSeconds(displayName_); }

std::optional<double> XScreenSaverIdleTime::hidSeconds() { return idleSeconds(displayName_); }

}  // namespace lumorra::platform
