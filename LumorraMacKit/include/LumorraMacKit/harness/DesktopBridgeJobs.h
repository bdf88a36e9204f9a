#pragma once

#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <filesystem>
#include <string_view>

namespace lumorra::mackit {

// Whether the app owns its launchd jobs.
struct DesktopBridgeJobs {
    DesktopBridgeJobs() = delete;

    static constexpr const char* variable = "LUMORRA_APP_OWNS_BRIDGES";

    // The variable is exactly "1"; read at every call.
    static bool enabled(const platform::EnvironmentLookup& environment = platform::processEnvironment());

    // "<label>.plist" in <home>/.lumorra/desktop-bridge-jobs while the app owns its jobs, else in
    // <home>/Library/LaunchAgents.
    static std::filesystem::path plist(std::string_view label, const std::filesystem::path& home,
                                       const platform::EnvironmentLookup& environment = platform::processEnvironment());
};

}  // namespace lumorra::mackit
