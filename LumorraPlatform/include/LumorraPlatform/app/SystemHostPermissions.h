#pragma once

#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

namespace lumorra::platform {

// X11 has no privacy permissions: every client the X server accepts may read the whole screen and, where
// the server offers the XTEST extension, inject input. So screen recording reads as granted when the
// display named by DISPLAY accepts this process, and accessibility when it also offers XTEST; without a
// display both read as not granted. The display is opened and closed on every call.
class SystemHostPermissions final : public HostPermissions {
public:
    // The process environment, or a lookup the caller gives.
    SystemHostPermissions();
    explicit SystemHostPermissions(EnvironmentLookup environment) : environment_(std::move(environment)) {}

    HostPermissionSnapshot current() const override;

private:
    EnvironmentLookup environment_;
};

}  // namespace lumorra::platform
