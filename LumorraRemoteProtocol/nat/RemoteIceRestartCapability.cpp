#include "LumorraRemoteProtocol/nat/RemoteIceRestartCapability.h"

#include <algorithm>

namespace lumorra::protocol {

bool RemoteIceRestartCapability::hostSupportsRestartRequest(const std::optional<std::vector<std::string>>& hostFeatures) {
    return hostFeatures && std::find(hostFeatures->begin(), hostFeatures->end(), restartRequestV1) != hostFeatures->end();
}

}  // namespace lumorra::protocol
