#pragma once

#include "LumorraPlatform/system/EnvironmentLookup.h"

namespace lumorra::mackit {

// Whether the app owns its launchd jobs.
struct DesktopBridgeJobs {
    DesktopBridgeJobs() = delete;

    static constexpr const char* variable = "LUMORRA_APP_OWNS_BRIDGES";

    // The variable is exactly "1"; read at every call.
    static bool enabled(const platform::EnvironmentLookup& environment = platform::processEnvironment());
};

}  // namespace lumorra::mackit
