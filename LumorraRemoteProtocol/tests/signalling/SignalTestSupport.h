#pragma once

#include <functional>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

namespace lumorra::testing {

// Waits on `clock` until the task is cancelled and swallows that cancellation, so that what the task
// does next runs in a task that is already cancelled.
core::asio::awaitable<void> absorbCancellation(ManualClock& clock);

// Runs `then` in a task that is already cancelled when it starts it, with Asio's own throw at the
// next co_await turned off.
TestTask<> startCancelled(core::asio::any_io_executor executor, ManualClock& clock,
                          std::function<core::asio::awaitable<void>()> then);

}  // namespace lumorra::testing
