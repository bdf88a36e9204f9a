#pragma once

#include <functional>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

namespace lumorra::protocol {

// How the signalling waits are made: an awaitable wait of the given duration that fails when the
// waiting task is cancelled. Tests pass one over a manual clock.
using RemoteSleepFunction = std::function<core::asio::awaitable<void>(core::Duration)>;

// A sleep on the continuous time base of `clock`, which keeps counting while the machine sleeps.
RemoteSleepFunction continuousSleep(core::Clock& clock = core::defaultClock());

struct RemoteWaitThenRunOperation {
    using Action = std::function<core::asio::awaitable<void>()>;

    // Sleeps `delay` when it is positive (a delay of zero or less never calls `sleep`), checks for
    // cancellation, then runs `action`; fails with the first error.
    static core::asio::awaitable<void> run(core::Duration delay, RemoteSleepFunction sleep, Action action);
};

}  // namespace lumorra::protocol
