#include "LumorraRemoteProtocol/session/RemoteControlReadyRequestCapability.h"

#include <algorithm>

namespace lumorra::protocol {

bool RemoteControlReadyRequestCapability::hostSupportsControlReadyRequest(
    const std::optional<std::vector<std::string>>& hostFeatures) {
    return hostFeatures &&
           std::find(hostFeatures->begin(), hostFeatures->end(), controlReadyRequestV1) != hostFeatures->end();
}

}  // namespace lumorra::protocol
