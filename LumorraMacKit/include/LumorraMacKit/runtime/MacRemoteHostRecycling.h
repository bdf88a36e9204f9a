#pragma once

namespace lumorra::mackit {

// Recycling of the remote-host agent process after a session. The runtime holds one for its life; no
// step of the runtime calls it.
class MacRemoteHostRecycling {
public:
    virtual ~MacRemoteHostRecycling() = default;
};

}  // namespace lumorra::mackit
