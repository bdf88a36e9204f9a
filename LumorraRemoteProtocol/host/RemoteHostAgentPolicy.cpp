#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

#include <algorithm>

#include "LumorraRemoteProtocol/host/RemoteHostSessionRecyclePolicy.h"

namespace lumorra::protocol {

namespace {

bool containsArgument(std::span<const std::string> arguments, std::string_view argument) noexcept {
    return std::any_of(arguments.begin(), arguments.end(), [argument](const std::string& a) { return a == argument; });
}

}  // namespace

bool RemoteHostAgentPolicy::isHostProcess(std::span<const std::string> arguments) noexcept {
    return containsArgument(arguments, argument);
}

bool RemoteHostAgentPolicy::isHelperProcess(std::span<const std::string> arguments) noexcept {
    return isHostProcess(arguments) || RemoteLockAgentPolicy::isAgentProcess(arguments);
}

bool RemoteHostAgentPolicy::shouldRecycleAfterSession(bool isHostProcess, bool isLockAgent,
                                                      std::optional<std::string_view> closeCode,
                                                      bool observedLocalCaptureFailure) noexcept {
    return (isHostProcess || isLockAgent) &&
           RemoteHostSessionRecyclePolicy::requiresProcessRestart(closeCode, observedLocalCaptureFailure);
}

bool RemoteLockAgentPolicy::isAgentProcess(std::span<const std::string> arguments) noexcept {
    return containsArgument(arguments, argument);
}

}  // namespace lumorra::protocol
