#pragma once

#include <utility>

#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::core {

namespace detail {
asio::awaitable<Box> shieldedBoxed(asio::any_io_executor executor, asio::awaitable<Box> op);
}

// For a step that must finish (a close after a failed adoption): starts `op` on `executor` at once
// and lets it run to its end whatever happens to the caller. The caller's cancellation never
// reaches op. Awaiting the result waits for op and gives its value or error even when the caller is
// cancelled meanwhile; the caller then sees its cancellation at its next await. A caller that was
// already cancelled, or that drops the result unawaited, leaves op running detached. op must not
// depend on objects that may die before it ends (hold them by shared_ptr).
template <class T>
asio::awaitable<T> shielded(asio::any_io_executor executor, asio::awaitable<T> op) {
    return detail::unboxed<T>(detail::shieldedBoxed(std::move(executor), detail::boxed(std::move(op))));
}

}  // namespace lumorra::core
