#include "LumorraRemoteProtocol/transport/RemoteTransportConnectTimeout.h"

#include "LumorraRemoteProtocol/nat/RemoteRelayCandidateAvailabilityPolicy.h"

namespace lumorra::protocol {

std::chrono::seconds RemoteTransportConnectTimeout::seconds(const std::vector<RemoteICEServer>& iceServers) {
    return RemoteRelayCandidateAvailabilityPolicy::hasConfiguredRelayServers(iceServers) ? turnRelaySeconds
                                                                                         : directSeconds;
}

}  // namespace lumorra::protocol
