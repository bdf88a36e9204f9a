#include "LumorraMacKit/bridges/AgentBridgeServiceCoordinator.h"

namespace lumorra::mackit {

AgentBridgeServiceCoordinator::AgentBridgeServiceCoordinator(core::asio::any_io_executor pool,
                                                             std::shared_ptr<AgentBridgeServiceManaging> manager)
    : Actor(std::move(pool)), manager_(std::move(manager)) {}

core::asio::awaitable<void> AgentBridgeServiceCoordinator::perform(Step step) {
    auto manager = manager_;
    auto run = [manager, step = std::move(step)]() -> core::asio::awaitable<void> {
        step(*manager);
        co_return;
    };
    co_await onStrand(std::move(run));
}

core::asio::awaitable<void> AgentBridgeServiceCoordinator::prepareForAutomaticRefresh(
    std::string accountDeviceId, std::optional<std::string> accountIdentifier,
    std::optional<std::string> keychainPreviousAccountDeviceId, bool adoptLegacy) {
    Step step = [&](AgentBridgeServiceManaging& manager) {
        if (adoptLegacy) {
            for (const AgentEngine engine : kAllAgentEngines) {
                if (usesSupervisor(engine)) manager.adoptLegacyIfNeeded(engine, accountIdentifier);
            }
        }
        manager.ensureManagedServiceRunning(accountDeviceId, accountIdentifier, keychainPreviousAccountDeviceId);
    };
    co_await perform(std::move(step));
}

core::asio::awaitable<void> AgentBridgeServiceCoordinator::rollbackAutomaticAdoptions() {
    Step step = [](AgentBridgeServiceManaging& manager) { manager.rollbackAutomaticAdoptions(); };
    co_await perform(std::move(step));
}

}  // namespace lumorra::mackit
