#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManaging.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The serial executor in front of the bridge service manager: every manager call goes through it,
// so none overlap. Its strand runs over a pool where blocking is allowed (the manager runs
// launchctl and waits for it).
class AgentBridgeServiceCoordinator : public core::Actor {
public:
    using Step = std::function<void(AgentBridgeServiceManaging&)>;

    AgentBridgeServiceCoordinator(core::asio::any_io_executor pool, std::shared_ptr<AgentBridgeServiceManaging> manager);

    // Runs `step` with the manager on the coordinator; its error comes back unchanged. The caller
    // waits for the step to end even when it is cancelled meanwhile (a running step cannot be cut).
    core::asio::awaitable<void> perform(Step step);

    // Moves the running legacy jobs of claude, codex and cursor under the supervisor when asked (the
    // first failure stops it), then keeps the managed service running.
    core::asio::awaitable<void> prepareForAutomaticRefresh(std::string accountDeviceId,
                                                           std::optional<std::string> accountIdentifier,
                                                           std::optional<std::string> keychainPreviousAccountDeviceId,
                                                           bool adoptLegacy);
    // Undoes the pending automatic adoptions. Never fails.
    core::asio::awaitable<void> rollbackAutomaticAdoptions();

private:
    std::shared_ptr<AgentBridgeServiceManaging> manager_;
};

}  // namespace lumorra::mackit
