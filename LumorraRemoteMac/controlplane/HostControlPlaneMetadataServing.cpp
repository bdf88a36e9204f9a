#include "LumorraRemoteMac/controlplane/HostControlPlaneMetadataServing.h"

#include <utility>

namespace lumorra::host {

core::asio::awaitable<HostPresenceReceipt> HostControlPlaneMetadataServing::publishPresence(
    HostAuthenticationProof proof, std::string appVersion, std::string capabilityDigest,
    std::string connectionGeneration, bool sessionReady, HostPresenceAvailability availability,
    std::optional<std::string> hardwareName, std::optional<std::string> hardwareModel,
    std::optional<std::string> osVersion, std::vector<std::string>) {
    // Made outside the co_await: g++ 12 destroys the temporaries of a throwing co_await twice.
    auto withoutFeatures =
        publishPresence(std::move(proof), std::move(appVersion), std::move(capabilityDigest),
                        std::move(connectionGeneration), sessionReady, std::move(availability),
                        std::move(hardwareName), std::move(hardwareModel), std::move(osVersion));
    co_return co_await std::move(withoutFeatures);
}

}  // namespace lumorra::host
