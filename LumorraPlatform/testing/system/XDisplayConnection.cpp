/*
 * Opens X displays through the shared Xlib support code and closes them through it too, skipping
 * null after a failed open.
 */
#include "LumorraPlatform/testing/system/XDisplayConnection.h"

#include "linux/support/XlibDisplays.h"

namespace lumorra::testing {

void XDisplayCloser::operator()(Display* display) const {
    if (display) platform::xlib::closeDisplay(display);
}

XDisplayConnection openXDisplay(const std::string& name) {
    return XDisplayConnection(platform::xlib::openDisplay(name.c_str()));
}

}  // namespace lumorra::testing
