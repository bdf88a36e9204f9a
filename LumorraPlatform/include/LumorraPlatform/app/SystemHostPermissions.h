#pragma once

#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

namespace lumorra::platform {

// X11 has no privacy permissions: every client the X server accepts may read the whole screen and, where
// the server offers the XTEST extension, inject input. So the system's own check for screen recording is
// that the display named by DISPLAY accepts this process, and the evidence is a viewable top-level window
// of another client (its _NET_WM_PID not ours) whose title we can read. Accessibility is trusted when the
// display also offers XTEST; X11 has no system-wide accessibility query, so that evidence is always
// missing. Without a display nothing is granted. The display is opened and closed on every call, and
// nothing is cached.
class SystemHostPermissions final : public HostPermissions {
public:
    // The process environment, or a lookup the caller gives.
    SystemHostPermissions();
    explicit SystemHostPermissions(EnvironmentLookup environment) : environment_(std::move(environment)) {}

    HostPermissionSnapshot current() const override;
    // The accessibility answer alone.
    bool accessibilityTrusted() const;
    // Only the XTEST check: the screen-recording evidence searches other programs' windows.
    bool accessibility() const override { return accessibilityTrusted(); }
    // X11 has no permission prompt: both answer the current check.
    bool requestScreenRecording() const;
    bool requestAccessibility() const;

private:
    EnvironmentLookup environment_;
};

}  // namespace lumorra::platform
