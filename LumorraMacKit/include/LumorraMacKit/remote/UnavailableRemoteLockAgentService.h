#pragma once

#include "LumorraMacKit/remote/MacRemoteLockAgentServing.h"

namespace lumorra::mackit {

// The lock-screen agent until the job supervisor's registration exists: its property list is not
// known ("notFound") and registering or unregistering fails with "remote_lock_agent_unavailable".
class UnavailableRemoteLockAgentService final : public MacRemoteLockAgentServing {
public:
    MacLaunchAtLoginStatus status() override { return MacLaunchAtLoginStatus::notFound; }
    void registerAgent() override;
    void unregisterAgent() override;
    void unregisterForQuit() override;
    void maintain() override {}
    core::asio::awaitable<void> drain() override;
};

}  // namespace lumorra::mackit
