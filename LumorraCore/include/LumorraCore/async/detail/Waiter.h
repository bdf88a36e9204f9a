#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::core::detail {

// One suspended coroutine waiting for a value. `complete` may be called from any thread; the first
// call wins (an atomic flag, so nobody holds a lock while completing) and the coroutine is resumed by
// a post to its own executor, never inline. Cancellation through the coroutine's slot completes it
// with operation_aborted and then runs the owner's onCancel. A value whose hand-over is overtaken by
// a cancellation (it was completed, but the cancellation came before the coroutine resumed, as when
// a race's other side won) goes back to the owner through giveBack, and the coroutine sees the
// cancellation instead: a cancelled receive takes nothing.
class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    struct Hooks {
        std::function<void()> onCancel;
        std::function<void(Box)> giveBack;
    };
    // Called once during initiation with the new waiter; it either completes the waiter at once or
    // stores it, and returns the hooks.
    using Arm = std::function<Hooks(const std::shared_ptr<Waiter>&)>;

    static asio::awaitable<Box> wait(Arm arm);

    bool complete(std::exception_ptr error, Box value = {});
    bool completed() const noexcept { return done_.load(std::memory_order_acquire); }

    using Handler = asio::any_completion_handler<void(std::exception_ptr, Box)>;
    Waiter(Handler handler, asio::any_io_executor executor);

    void cancelFromSlot();  // for the handler in the coroutine's cancellation slot

private:
    void resume(std::exception_ptr error, Box value);
    Hooks hooks() const;

    std::atomic<bool> done_{false};
    std::atomic<bool> cancelRequested_{false};
    Handler handler_;
    asio::any_io_executor executor_;
    mutable std::mutex hooksMutex_;  // set after arm() has published the waiter
    Hooks hooks_;
};

}  // namespace lumorra::core::detail
