#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::core {

// Owns child coroutines that run on one executor (a strand or the main context) and cancels them
// when cancel() is called or the group is destroyed. Children finish asynchronously: an owner whose
// children touch its members cancels the group and awaits join() before it goes away.
class TaskGroup {
public:
    // Errors other than cancellation that escape a child go to `onError` (dropped when empty).
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    explicit TaskGroup(asio::any_io_executor executor, ErrorHandler onError = {});
    ~TaskGroup();

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `op()` (a callable returning asio::awaitable<void>, passed uncalled) as a child. After
    // cancel() the group starts nothing more.
    template <class Op>
    void spawn(Op op) {
        spawnErased(detail::owning(std::move(op)));
    }

    // Emits terminal cancellation to every child (posted to the group's executor).
    void cancel();
    bool cancelled() const;
    std::size_t size() const;  // children still running

    // Completes once no child is running (at once when there is none).
    asio::awaitable<void> join();

    const asio::any_io_executor& executor() const noexcept { return executor_; }

private:
    struct State;
    void spawnErased(asio::awaitable<void> task);

    asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

namespace detail {
asio::awaitable<Box> raceBoxed(asio::awaitable<Box> a, asio::awaitable<Box> b);
}

// Runs `a` and `b` side by side on the caller's executor. The first to finish, with a value or an
// error, decides the result; the other is cancelled and has finished before race returns. A caller
// that is already cancelled starts neither and gets operation_aborted.
template <class T>
asio::awaitable<T> race(asio::awaitable<T> a, asio::awaitable<T> b) {
    return detail::unboxed<T>(detail::raceBoxed(detail::boxed(std::move(a)), detail::boxed(std::move(b))));
}

}  // namespace lumorra::core
