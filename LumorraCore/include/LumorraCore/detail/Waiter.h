#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "LumorraCore/detail/Boxed.h"

namespace lumorra::core::detail {

// One suspended coroutine waiting for a value. `complete` may be called from any thread; the first
// call wins (an atomic flag, so nobody holds a lock while completing) and the coroutine is resumed by
// a post to its own executor, never inline. Cancellation through the coroutine's slot completes it
// with operation_aborted and then runs the owner's forget callback.
class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    // Called once during initiation with the new waiter; it either completes the waiter at once or
    // stores it, and returns what to run when the wait is cancelled (may be empty).
    using Arm = std::function<std::function<void()>(const std::shared_ptr<Waiter>&)>;

    static asio::awaitable<Box> wait(Arm arm);

    bool complete(std::exception_ptr error, Box value = {});
    bool completed() const noexcept { return done_.load(std::memory_order_acquire); }
    const asio::any_io_executor& executor() const noexcept { return executor_; }

    using Handler = asio::any_completion_handler<void(std::exception_ptr, Box)>;
    Waiter(Handler handler, asio::any_io_executor executor, asio::cancellation_slot slot);

private:
    std::atomic<bool> done_{false};
    Handler handler_;
    asio::any_io_executor executor_;
    asio::cancellation_slot slot_;
    std::function<void()> onCancel_;
};

}  // namespace lumorra::core::detail
