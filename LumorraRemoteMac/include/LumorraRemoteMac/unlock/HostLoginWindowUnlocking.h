#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/unlock/HostAutoUnlockAttempt.h"

#include <cstdint>
#include <span>

namespace lumorra::host {

// Types a password into the login window and watches whether the screen unlocks.
class HostLoginWindowUnlocking {
public:
    virtual ~HostLoginWindowUnlocking() = default;

    // `secret` must stay alive until the attempt ends; the unlocker copies it into memory it wipes and
    // never logs it. Never throws.
    virtual core::asio::awaitable<HostAutoUnlockAttempt> attempt(std::span<const std::uint8_t> secret) = 0;
};

}  // namespace lumorra::host
