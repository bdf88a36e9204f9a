#include "LumorraPlatform/app/SystemHostPermissions.h"

#include "linux/support/XlibDisplays.h"
#include "LumorraPlatform/app/HostPermissionEvidence.h"
#include "linux/app/X11ForeignWindows.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <memory>

namespace lumorra::platform {

namespace {

using DisplayHandle = std::unique_ptr<Display, int (*)(Display*)>;

bool offersXtest(Display* display) {
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    return XQueryExtension(display, "XTEST", &opcode, &firstEvent, &firstError) != 0;
}

bool accessibilityOn(Display* display) {
    // X11 has no system-wide accessibility element to query.
    constexpr bool systemWideQuerySucceeded = false;
    return HostPermissionEvidence::accessibilityGranted(display && offersXtest(display), systemWideQuerySucceeded);
}

}  // namespace

SystemHostPermissions::SystemHostPermissions() : SystemHostPermissions(processEnvironment()) {}

namespace {

DisplayHandle openDisplay(const EnvironmentLookup& environment) {
    // Xlib would read DISPLAY itself; reading it here keeps the lookup the only source.
    const std::optional<std::string> name = environment("DISPLAY");
    if (!name || name->empty()) return DisplayHandle(nullptr, xlib::closeDisplay);
    return DisplayHandle(xlib::openDisplay(name->c_str()), xlib::closeDisplay);
}

}  // namespace

HostPermissionSnapshot SystemHostPermissions::current() const {
    const DisplayHandle display = openDisplay(environment_);
    const bool preflight = display != nullptr;
    const bool foreignTitle = display && readsForeignWindowTitle(display.get(), static_cast<std::int32_t>(::getpid()));
    return {.screenRecording = HostPermissionEvidence::screenRecordingGranted(preflight, foreignTitle),
            .accessibility = accessibilityOn(display.get())};
}

bool SystemHostPermissions::accessibilityTrusted() const { return accessibilityOn(openDisplay(environment_).get()); }

bool SystemHostPermissions::requestScreenRecording() const { return current().screenRecording; }

bool SystemHostPermissions::requestAccessibility() const { return accessibilityTrusted(); }

}  // namespace lumorra::platform
