/*
 * Stands for a probe with no context to report: read() ignores its arguments and yields nothing,
 * while readDeviceId() still goes through deviceIdOf().
 */
#include "LumorraRemoteMac/agent/HostStandInAgentContextProbe.h"

namespace lumorra::host {

core::asio::awaitable<std::optional<protocol::RemoteAgentContext>> HostStandInAgentContextProbe::read(
    std::string, bool, std::shared_ptr<HostAgentFrameMailbox>, std::optional<protocol::RemoteAgentBindingRequest>) {
    co_return std::nullopt;
}

std::optional<std::string> HostStandInAgentContextProbe::readDeviceId() { return deviceIdOf(readDeviceId_); }

}  // namespace lumorra::host
