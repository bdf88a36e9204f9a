#pragma once

#include <optional>
#include <string>

namespace lumorra::protocol {

// One computer as the account's computer list describes it.
struct RemoteComputerRosterHost {
    std::string id;           // host identifier
    std::string displayName;
    std::string platform;     // beginning with "mac" in any letter case marks a Mac
    bool online = false;      // the host service is online
    bool reachable = false;
    std::optional<std::string> availabilityState = std::nullopt;  // "ready", "needs_permission", "restart_required", ...
    std::optional<std::string> activeControllerDeviceId = std::nullopt;
    std::optional<std::string> coverSha256 = std::nullopt;
    std::optional<std::string> coverUrl = std::nullopt;
    std::optional<bool> computerOnline = std::nullopt;  // the computer itself, apart from its host service

    bool operator==(const RemoteComputerRosterHost&) const = default;
};

}  // namespace lumorra::protocol
