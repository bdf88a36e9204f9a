#pragma once

#include <exception>
#include <utility>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::core {

namespace detail {
asio::awaitable<Box> withTimeoutBoxed(asio::awaitable<Box> op, Duration limit, Clock& clock,
                                      std::exception_ptr timeoutError);
}

// Runs `op` against a wait of `limit` on the clock's continuous base; the first outcome wins. When
// the time runs out, op is cancelled (and has finished) before this throws `timeoutError`
// (AsyncError::timedOut() by default); a late value of op is dropped. Like race(), it relies on op
// honouring cancellation.
template <class T>
asio::awaitable<T> withTimeout(asio::awaitable<T> op, Duration limit, Clock& clock = defaultClock(),
                               std::exception_ptr timeoutError = std::make_exception_ptr(AsyncError::timedOut())) {
    return detail::unboxed<T>(detail::withTimeoutBoxed(detail::boxed(std::move(op)), limit, clock,
                                                       std::move(timeoutError)));
}

}  // namespace lumorra::core
