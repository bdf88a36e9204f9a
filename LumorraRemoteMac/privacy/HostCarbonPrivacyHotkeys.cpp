#include "LumorraRemoteMac/privacy/HostCarbonPrivacyHotkeys.h"

#include "LumorraCore/async/Call.h"

#include <utility>

namespace lumorra::host {

HostCarbonPrivacyHotkeys::HostCarbonPrivacyHotkeys(core::asio::any_io_executor main,
                                                   std::shared_ptr<HostPrivacyHotkeyCenter> center)
    : main_(std::move(main)), center_(std::move(center)) {}

core::asio::awaitable<bool> HostCarbonPrivacyHotkeys::registerHotkey(HostPrivacyHotkey hotkey,
                                                                     std::function<void()> handler) {
    auto center = center_;
    auto op = [center, hotkey, handler = std::move(handler)]() -> core::asio::awaitable<bool> {
        co_return center->registerHotkey(hotkey, handler);
    };
    co_return co_await core::call(main_, op);
}

core::asio::awaitable<void> HostCarbonPrivacyHotkeys::unregister() {
    auto center = center_;
    auto op = [center]() -> core::asio::awaitable<void> {
        center->unregister();
        co_return;
    };
    co_await core::call(main_, op);
}

}  // namespace lumorra::host
