#pragma once

#include "LumorraCore/async/Asio.h"

namespace lumorra::protocol::detail {

// Throws the cancellation error when the awaiting task has been cancelled.
core::asio::awaitable<void> throwIfCancelled();

}  // namespace lumorra::protocol::detail
