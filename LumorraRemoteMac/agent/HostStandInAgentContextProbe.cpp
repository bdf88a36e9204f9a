#include "LumorraRemoteMac/agent/HostStandInAgentContextProbe.h"

namespace lumorra::host {

core::asio::awaitable<std::optional<protocol::RemoteAgentContext>> HostStandInAgentContextProbe::read(
    std::string, bool, std::shared_ptr<HostAgentFrameMailbox>, std::optional<protocol::RemoteAgentBindingRequest>) {
    co_return std::nullopt;
}

std::optional<std::string> HostStandInAgentContextProbe::readDeviceId() {
    if (!readDeviceId_) return std::nullopt;
    auto id = readDeviceId_();
    if (id && id->empty()) return std::nullopt;
    return id;
}

}  // namespace lumorra::host
