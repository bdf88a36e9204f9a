#pragma once

#include "LumorraRemoteMac/agent/HostAgentContextProbe.h"

namespace lumorra::host {

// This system's probe until agent detection exists here: it finds no agent; the device id comes from
// the reader it is given (none without one).
class HostStandInAgentContextProbe final : public HostAgentContextProbe {
public:
    explicit HostStandInAgentContextProbe(DeviceIdReader readDeviceId = {}) : readDeviceId_(std::move(readDeviceId)) {}

    core::asio::awaitable<std::optional<protocol::RemoteAgentContext>> read(
        std::string displayId, bool includeSession, std::shared_ptr<HostAgentFrameMailbox> frames,
        std::optional<protocol::RemoteAgentBindingRequest> binding) override;
    std::optional<std::string> readDeviceId() override;

private:
    DeviceIdReader readDeviceId_;
};

}  // namespace lumorra::host
