#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <functional>

namespace lumorra::host {

// How the privacy coordinator puts the release hotkey in place.
class HostPrivacyHotkeyRegistering {
public:
    virtual ~HostPrivacyHotkeyRegistering() = default;
    // Whether at least one release path is in place. The handler may be called from any context.
    virtual core::asio::awaitable<bool> registerHotkey(HostPrivacyHotkey hotkey, std::function<void()> handler) = 0;
    virtual core::asio::awaitable<void> unregister() = 0;
};

}  // namespace lumorra::host
