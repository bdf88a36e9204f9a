#pragma once

#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <memory>

namespace lumorra::platform {

// X11 has no privacy permissions: every client the X server accepts may read the whole screen and, where
// the server offers the XTEST extension, inject input. So the system's own check for screen recording is
// that the display named by DISPLAY accepts this process, and the evidence is a viewable top-level window
// of another client (its _NET_WM_PID not ours) whose title we can read. Accessibility is trusted when the
// display also offers XTEST; X11 has no system-wide accessibility query, so that evidence is always
// missing. Without a display nothing is granted.
//
// The snapshot opens and closes a display connection of its own on every call. The accessibility check
// runs on one connection the object keeps (opened again once the server dropped it), and its answer is
// kept: accessibility() reads that answer, refreshAccessibility() asks the server again.
class SystemHostPermissions final : public HostPermissions {
public:
    // The process environment, or a lookup the caller gives.
    SystemHostPermissions();
    explicit SystemHostPermissions(EnvironmentLookup environment);
    ~SystemHostPermissions() override;
    SystemHostPermissions(SystemHostPermissions&&) noexcept;
    SystemHostPermissions& operator=(SystemHostPermissions&&) noexcept;

    HostPermissionSnapshot current() const override;
    // A fresh check (the kept answer follows it).
    bool accessibilityTrusted() const;
    // The kept answer; the first call checks.
    bool accessibility() const override;
    bool refreshAccessibility() const override;
    // X11 has no permission prompt: both answer the current check.
    bool requestScreenRecording() const;
    bool requestAccessibility() const;

private:
    struct Trust;
    EnvironmentLookup environment_;
    std::unique_ptr<Trust> trust_;
};

}  // namespace lumorra::platform
