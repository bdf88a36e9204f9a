#pragma once

#include "LumorraMacKit/remote/MacRemoteLockAgentServing.h"
#include "LumorraPlatform/app/AgentServiceManager.h"

#include <memory>

namespace lumorra::mackit {

// The lock-screen agent as the service manager's "ai.lumorra.remote-lock.plist": its status by number,
// registration and removal with the service manager's own errors. The calls block briefly.
class SystemRemoteLockAgentService final : public MacRemoteLockAgentServing {
public:
    explicit SystemRemoteLockAgentService(std::shared_ptr<platform::AgentServiceManager> serviceManager);

    // Over this machine's service manager.
    static std::shared_ptr<SystemRemoteLockAgentService> system();

    // 0 notRegistered, 1 enabled, 2 requiresApproval, 3 and anything else notFound.
    static MacLaunchAtLoginStatus statusOf(int number) noexcept;

    MacLaunchAtLoginStatus status() override;
    void registerAgent() override;
    void unregisterAgent() override;
    void unregisterForQuit() override { unregisterAgent(); }
    void maintain() override {}
    core::asio::awaitable<void> drain() override;

private:
    std::shared_ptr<platform::AgentServiceManager> serviceManager_;
};

}  // namespace lumorra::mackit
