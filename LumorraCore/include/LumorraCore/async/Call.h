#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::core {

namespace detail {
asio::awaitable<Box> callBoxed(asio::any_io_executor target, asio::awaitable<Box> op);
}

// Runs `op()` on `target` (another actor's strand, or a single-threaded context; a pool with several
// threads only through a strand, since cancellation is emitted where op runs) and resumes the caller on its own
// executor with op's value or error. `op` is a callable returning asio::awaitable<T>, passed
// uncalled so its captures live as long as the coroutine. The caller's cancellation reaches op: it
// is posted onto `target` through a signal that outlives both sides (a bare
// `co_await co_spawn(target, op, use_awaitable)` with cancellation reads freed memory in Boost 1.81).
template <class Op>
auto call(asio::any_io_executor target, Op op) -> std::invoke_result_t<Op&> {
    using T = typename detail::AwaitableValue<std::invoke_result_t<Op&>>::type;
    return detail::unboxed<T>(detail::callBoxed(std::move(target), detail::boxedOwning(std::move(op))));
}

namespace detail {
template <class Fn, class R = std::invoke_result_t<Fn&>>
asio::awaitable<R> runPlain(std::shared_ptr<Fn> fn) {
    co_return (*fn)();
}
}  // namespace detail

// Runs the plain (blocking) function `fn()` on `pool`, normally Runtime::blocking(), and returns its
// result to the caller's executor. Cancellation cannot interrupt a running blocking function.
template <class Fn>
auto blockingCall(asio::any_io_executor pool, Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>> {
    auto shared = std::make_shared<Fn>(std::move(fn));
    return call(asio::make_strand(std::move(pool)), [shared]() { return detail::runPlain(shared); });
}

}  // namespace lumorra::core
