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

}  // namespace lumorra::mackit
