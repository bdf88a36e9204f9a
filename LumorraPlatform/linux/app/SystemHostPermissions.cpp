#include "LumorraPlatform/app/SystemHostPermissions.h"

#include <X11/Xlib.h>

#include <memory>

namespace lumorra::platform {

SystemHostPermissions::SystemHostPermissions() : SystemHostPermissions(processEnvironment()) {}

HostPermissionSnapshot SystemHostPermissions::current() const {
    // Xlib would read DISPLAY itself; reading it here keeps the lookup the only source.
    const std::optional<std::string> name = environment_("DISPLAY");
    if (!name || name->empty()) return {};
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name->c_str()), XCloseDisplay);
    if (!display) return {};
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    const bool xtest = XQueryExtension(display.get(), "XTEST", &opcode, &firstEvent, &firstError) != 0;
    return {.screenRecording = true, .accessibility = xtest};
}

}  // namespace lumorra::platform
