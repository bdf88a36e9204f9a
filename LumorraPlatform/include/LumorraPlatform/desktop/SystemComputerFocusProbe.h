#pragma once

#include "LumorraPlatform/desktop/HostComputerFocusProbe.h"

namespace lumorra::platform {

// Finding the coding agent in front belongs to the agent-context resolvers, which this build does not
// have yet: until they come, nothing is ever in front.
class SystemComputerFocusProbe final : public HostComputerFocusProbe {
public:
    core::asio::awaitable<std::optional<RemoteComputerFocus>> read(std::string sourceDeviceId,
                                                                   core::WallPoint now) override;
};

}  // namespace lumorra::platform
