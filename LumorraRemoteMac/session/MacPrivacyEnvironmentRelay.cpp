#include "LumorraRemoteMac/session/MacPrivacyEnvironmentRelay.h"

#include "LumorraRemoteMac/privacy/HostPrivacyCoordinator.h"

#include <exception>
#include <utility>

namespace lumorra::host {

MacPrivacyEnvironmentRelay::MacPrivacyEnvironmentRelay(core::asio::any_io_executor executor)
    : executor_(std::move(executor)) {}

void MacPrivacyEnvironmentRelay::setCoordinator(std::shared_ptr<HostPrivacyCoordinator> coordinator) {
    std::scoped_lock hold(lock_);
    coordinator_ = std::move(coordinator);
}

std::shared_ptr<HostPrivacyCoordinator> MacPrivacyEnvironmentRelay::coordinator() {
    std::scoped_lock hold(lock_);
    return coordinator_;
}

void MacPrivacyEnvironmentRelay::environmentChanged() {
    auto current = coordinator();
    if (!current) return;
    core::asio::co_spawn(
        executor_, [current]() -> core::asio::awaitable<void> { co_await current->environmentChanged(); },
        [](std::exception_ptr) {});
}

}  // namespace lumorra::host
