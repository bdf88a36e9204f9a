#pragma once

#include <string_view>

namespace lumorra::platform {

// The system's service manager for the agent jobs of the app, each named by its property list
// ("ai.lumorra.remote-host.plist"). Failures are PlatformErrors of `errorDomain`.
class AgentServiceManager {
public:
    static constexpr std::string_view errorDomain = "SMAppServiceErrorDomain";
    // Error codes of that domain used here.
    static constexpr int internalFailure = 2;
    static constexpr int serviceUnavailable = 7;
    static constexpr int jobPlistNotFound = 8;

    // Status numbers: 0 not registered, 1 enabled, 2 requires approval, 3 not found.
    static constexpr int notRegistered = 0;
    static constexpr int enabled = 1;
    static constexpr int requiresApproval = 2;
    static constexpr int notFound = 3;

    virtual ~AgentServiceManager() = default;
    // Blocking; all three may be called from any thread.
    virtual int status(std::string_view propertyListName) = 0;
    virtual void registerService(std::string_view propertyListName) = 0;
    virtual void unregisterService(std::string_view propertyListName) = 0;
};

}  // namespace lumorra::platform
