#pragma once

#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <string>

namespace lumorra::mackit {

// The job file written for the remote-host agent when the service manager did not load it.
struct RemoteHostFallbackLaunchAgentPolicy {
    RemoteHostFallbackLaunchAgentPolicy() = delete;

    static constexpr int throttleIntervalSeconds = 5;

    // One dictionary: "Label", "Program", "ProgramArguments" (the program, "--remote-host"), "KeepAlive",
    // "RunAtLoad" and "ThrottleInterval", as an XML property list. Throws when it cannot be serialised.
    static std::string propertyList(const std::filesystem::path& program);
    // ~/Library/LaunchAgents/ai.lumorra.remote-host.plist
    static std::filesystem::path file(const platform::PlatformPaths& paths);
};

}  // namespace lumorra::mackit
