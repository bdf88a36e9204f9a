#pragma once

#include "LumorraMacKit/remote/MacRemoteLockAgentServing.h"
#include "LumorraMacKit/remote/RemoteHostServiceEvidence.h"

#include <functional>
#include <memory>
#include <optional>

namespace lumorra::mackit {

// The remote-host agent as the method server reports it: registration through `inner`, and a status from
// a fresh observation of launchd that every drain() makes (on the blocking pool). Main context only.
class LiveRemoteHostService final : public MacRemoteLockAgentServing {
public:
    using Evidence = std::function<RemoteHostServiceEvidence()>;

    LiveRemoteHostService(std::shared_ptr<MacRemoteLockAgentServing> inner, Evidence evidence,
                          core::asio::any_io_executor blocking);

    // From the last observation; unknown or none yet leave it to `inner`.
    MacLaunchAtLoginStatus status() override;
    void registerAgent() override { inner_->registerAgent(); }
    void unregisterAgent() override { inner_->unregisterAgent(); }
    void unregisterForQuit() override { inner_->unregisterForQuit(); }
    void maintain() override { inner_->maintain(); }
    core::asio::awaitable<void> drain() override;

private:
    std::shared_ptr<MacRemoteLockAgentServing> inner_;
    Evidence evidence_;
    core::asio::any_io_executor blocking_;
    std::optional<RemoteHostServiceEvidence> cached_;
};

}  // namespace lumorra::mackit
