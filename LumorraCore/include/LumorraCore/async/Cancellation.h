#pragma once

#include "LumorraCore/async/Asio.h"

namespace lumorra::core {

// Throws cancellationError() when the awaiting coroutine has been asked to stop, so a step that commits
// to something (a launch, a move into place) is not begun for a caller that has gone.
asio::awaitable<void> throwIfCancelled();

// Whether the awaiting coroutine has been asked to stop, for steps that end quietly instead.
asio::awaitable<bool> isCancelled();

}  // namespace lumorra::core
