#pragma once

#include "LumorraCore/async/Asio.h"

namespace lumorra::host {

// The check between the steps of a session's start-up.
struct HostSessionStartupPolicy {
    HostSessionStartupPolicy() = delete;

    // Throws the cancellation error when the calling coroutine is cancelled (checked first) or the
    // session has stopped; returns otherwise.
    static core::asio::awaitable<void> checkCanContinue(bool stopped);
};

}  // namespace lumorra::host
