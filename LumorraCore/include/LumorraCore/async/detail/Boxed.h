#pragma once

// Type erasure for the kit: the generic templates wrap a typed awaitable into one that yields a
// `Box`, so the real logic (cancellation, strands, groups) is compiled once in LumorraCore's sources.

#include <memory>
#include <type_traits>
#include <utility>

#include "LumorraCore/async/Asio.h"

namespace lumorra::core::detail {

using Box = std::shared_ptr<void>;

template <class A>
struct AwaitableValue;
template <class T, class E>
struct AwaitableValue<asio::awaitable<T, E>> {
    using type = T;
};

// Runs `op()` holding `op` in its own frame, so a lambda coroutine's captures live as long as the
// coroutine. Costs one coroutine frame, which Asio recycles, instead of a heap copy of op.
template <class Op, class R = std::invoke_result_t<Op&>>
R owning(Op op) {
    if constexpr (std::is_void_v<typename AwaitableValue<R>::type>) {
        co_await op();
    } else {
        co_return co_await op();
    }
}

// Boxes what `op()` yields, holding `op` in the same frame (as `owning` does), so a call needs one frame.
template <class Op>
asio::awaitable<Box> boxedOwning(Op op) {
    using T = typename AwaitableValue<std::invoke_result_t<Op&>>::type;
    if constexpr (std::is_void_v<T>) {
        co_await op();
        co_return Box{};
    } else {
        co_return std::make_shared<T>(co_await op());
    }
}

template <class T>
asio::awaitable<Box> boxed(asio::awaitable<T> op) {
    return boxedOwning([op = std::move(op)]() mutable { return std::move(op); });
}

template <class T>
T unbox(Box& box) {
    return std::move(*static_cast<T*>(box.get()));
}

template <class T>
asio::awaitable<T> unboxed(asio::awaitable<Box> op) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(op);
    } else {
        Box box = co_await std::move(op);
        co_return unbox<T>(box);
    }
}

}  // namespace lumorra::core::detail
