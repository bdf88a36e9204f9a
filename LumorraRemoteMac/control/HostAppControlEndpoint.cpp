#include "LumorraRemoteMac/control/HostAppControlEndpoint.h"

#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"

namespace lumorra::host {

std::optional<std::filesystem::path> HostAppControlEndpoint::socketPath(const std::filesystem::path& home) {
    return HostAgentPeerPolicy::fittingSocketPath(home / ".lumorra" / "app-control" / "app-control.sock");
}

}  // namespace lumorra::host
