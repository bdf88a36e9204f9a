/*
 * Abstracts locking the screen as one awaitable call that answers with an outcome value.
 */
#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/privacy/HostScreenLockOutcome.h"

namespace lumorra::host {

class HostScreenLocking {
public:
    // Virtual, so deleting through this base destroys the implementation.
    virtual ~HostScreenLocking() = default;
    // Never fails.
    virtual core::asio::awaitable<HostScreenLockOutcome> lockScreen() = 0;
};

}  // namespace lumorra::host
