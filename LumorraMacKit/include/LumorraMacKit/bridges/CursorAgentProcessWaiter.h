#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/process/SpawnedChild.h"

#include <cstdint>

namespace lumorra::mackit {

// Waits for one launched child with a time limit. On time-out or cancellation the child is ended:
// SIGTERM to its group when it leads one, else to it; 2 s later SIGKILL to the group, or to the child
// while it still runs. The wait then fails with CursorAgentCLIInstallError::processFailed(-1), or the
// cancellation error. The first outcome counts.
class CursorAgentProcessWaiter {
public:
    explicit CursorAgentProcessWaiter(core::SpawnedChild& child, core::Clock& clock = core::defaultClock())
        : child_(child), clock_(clock) {}

    // The child's exit status, also when it had ended before the wait began.
    core::asio::awaitable<std::int32_t> wait(core::Duration timeout);

private:
    core::asio::awaitable<void> end();

    core::SpawnedChild& child_;
    core::Clock& clock_;
};

}  // namespace lumorra::mackit
