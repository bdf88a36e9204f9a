#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/app/HostPermissions.h"

#include <cstdint>
#include <functional>

namespace lumorra::mackit {

// "permissions.status" (screen recording and accessibility) and "automation.preflight" (may this
// program send automation events to the terminal applications). Neither fails.
class PermissionMethods {
public:
    using Snapshot = std::function<platform::HostPermissionSnapshot()>;
    // The platform's status: 0 when permitted.
    using Preflight = std::function<std::int32_t()>;

    // The platform's "not permitted" status, also given when no target application is installed.
    static constexpr std::int32_t automationNotPermitted = -1743;

    // SystemHostPermissions and GhosttyAutomation::preflight(true). The preflight runs on `blocking`, never on the
    // main context.
    static NativeMethodTable handlers(core::asio::any_io_executor blocking);
    static NativeMethodTable handlers(Snapshot snapshot, Preflight preflight, core::asio::any_io_executor blocking);
};

}  // namespace lumorra::mackit
