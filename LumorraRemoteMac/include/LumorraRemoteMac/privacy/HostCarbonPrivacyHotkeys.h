#pragma once

#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyCenter.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkeyRegistering.h"

#include <memory>

namespace lumorra::host {

// The coordinator's registration: each operation hops onto the main context and runs there on the
// process's center.
class HostCarbonPrivacyHotkeys final : public HostPrivacyHotkeyRegistering {
public:
    HostCarbonPrivacyHotkeys(core::asio::any_io_executor main, std::shared_ptr<HostPrivacyHotkeyCenter> center);

    core::asio::awaitable<bool> registerHotkey(HostPrivacyHotkey hotkey, std::function<void()> handler) override;
    core::asio::awaitable<void> unregister() override;

private:
    core::asio::any_io_executor main_;
    std::shared_ptr<HostPrivacyHotkeyCenter> center_;
};

}  // namespace lumorra::host
