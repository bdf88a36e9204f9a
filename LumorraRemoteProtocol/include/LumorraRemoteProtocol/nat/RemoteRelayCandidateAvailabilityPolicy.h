#pragma once

#include "LumorraRemoteProtocol/nat/RemoteCandidateAvailabilityDecision.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteIceGatheringSummary.h"

#include <string_view>
#include <vector>

namespace lumorra::protocol {

// When missing relay or direct candidates end a connection attempt, and the texts the user sees.
struct RemoteRelayCandidateAvailabilityPolicy {
    RemoteRelayCandidateAvailabilityPolicy() = delete;

    static constexpr std::string_view relayUnavailableCode = "remote_relay_unavailable";
    static constexpr std::string_view candidatesUnavailableCode = "remote_ice_candidates_unavailable";

    // Any URL of any server begins with "turn:" or "turns:" in any letter case.
    static bool hasConfiguredRelayServers(const std::vector<RemoteICEServer>& servers);

    static RemoteCandidateAvailabilityDecision decision(const RemoteIceGatheringSummary& summary,
                                                        bool controlTransportReady, bool hasActiveOutage);

    // English, or Chinese when `chinese`.
    static std::string_view failureMessage(std::string_view reasonCode, bool chinese) noexcept;
    static std::string_view slowConnectMessage(bool configuredRelayServers, bool chinese) noexcept;
};

}  // namespace lumorra::protocol
