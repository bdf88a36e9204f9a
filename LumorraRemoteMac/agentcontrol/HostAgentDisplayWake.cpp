#include "LumorraRemoteMac/agentcontrol/HostAgentDisplayWake.h"

#include "LumorraCore/async/Call.h"

#include <string>
#include <utility>

namespace lumorra::host {

HostAgentDisplayWake::HostAgentDisplayWake(core::asio::any_io_executor main,
                                           std::shared_ptr<HostPowerAssertionBackend> backend)
    : main_(std::move(main)), backend_(std::move(backend)) {}

core::asio::awaitable<void> HostAgentDisplayWake::hold() {
    return core::call(main_, [this]() -> core::asio::awaitable<void> {
        holdOnMain();
        co_return;
    });
}

core::asio::awaitable<void> HostAgentDisplayWake::release() {
    return core::call(main_, [this]() -> core::asio::awaitable<void> {
        releaseOnMain();
        co_return;
    });
}

void HostAgentDisplayWake::holdOnMain() {
    const std::string name(reasonName);
    backend_->declareUserActivity(name);
    if (!assertion_) assertion_ = backend_->create(HostPowerAssertionType::preventIdleDisplaySleep, name);
}

void HostAgentDisplayWake::releaseOnMain() {
    if (!assertion_) return;
    backend_->release(*std::exchange(assertion_, std::nullopt));
}

}  // namespace lumorra::host
