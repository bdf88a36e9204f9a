#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/remote/MacLaunchAtLoginStatus.h"

namespace lumorra::mackit {

// One registrable agent, as the method server drives it; used on the main context.
class MacRemoteLockAgentServing {
public:
    virtual ~MacRemoteLockAgentServing();

    virtual MacLaunchAtLoginStatus status() = 0;
    // The three may throw.
    virtual void registerAgent() = 0;
    virtual void unregisterAgent() = 0;
    virtual void unregisterForQuit() = 0;
    virtual void maintain() = 0;
    // Completes when the agent's queued work has run.
    virtual core::asio::awaitable<void> drain() = 0;
};

}  // namespace lumorra::mackit
