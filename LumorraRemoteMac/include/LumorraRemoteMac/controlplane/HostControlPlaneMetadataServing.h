#pragma once

#include "LumorraRemoteMac/controlplane/HostControlPlaneServing.h"

#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// The operation set with the presence forms that carry hardware details and feature strings; the
// coordinator uses the features form when its service offers this set.
class HostControlPlaneMetadataServing : public HostControlPlaneServing {
public:
    using HostControlPlaneServing::publishPresence;

    virtual core::asio::awaitable<HostPresenceReceipt> publishPresence(
        HostAuthenticationProof proof, std::string appVersion, std::string capabilityDigest,
        std::string connectionGeneration, bool sessionReady, HostPresenceAvailability availability,
        std::optional<std::string> hardwareName, std::optional<std::string> hardwareModel,
        std::optional<std::string> osVersion) = 0;
    // Without its own form: the form above, and `features` are dropped.
    virtual core::asio::awaitable<HostPresenceReceipt> publishPresence(
        HostAuthenticationProof proof, std::string appVersion, std::string capabilityDigest,
        std::string connectionGeneration, bool sessionReady, HostPresenceAvailability availability,
        std::optional<std::string> hardwareName, std::optional<std::string> hardwareModel,
        std::optional<std::string> osVersion, std::vector<std::string> features);
};

}  // namespace lumorra::host
