#include "LumorraMacKit/runtime/MacRemoteProcessRole.h"

#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

namespace lumorra::mackit {

bool ownsRemoteHostLoops(std::optional<MacRemoteProcessRole> override, std::span<const std::string> arguments) noexcept {
    if (override == MacRemoteProcessRole::host || override == MacRemoteProcessRole::lock) return true;
    return protocol::RemoteHostAgentPolicy::isHostProcess(arguments) ||
           protocol::RemoteLockAgentPolicy::isAgentProcess(arguments);
}

}  // namespace lumorra::mackit
