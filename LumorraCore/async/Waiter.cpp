#include "LumorraCore/async/detail/Waiter.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "LumorraCore/async/AsyncError.h"

namespace lumorra::core::detail {

namespace {

// Lives in the coroutine's cancellation slot; weak so that a dropped waiter is not kept alive by
// the coroutine it would resume.
struct CancelWaiter {
    std::weak_ptr<Waiter> waiter;
    void operator()(asio::cancellation_type type) const {
        if (type == asio::cancellation_type::none) return;
        if (auto w = waiter.lock()) w->cancelFromSlot();
    }
};

}  // namespace

Waiter::Waiter(Handler handler, asio::any_io_executor executor)
    : handler_(std::move(handler)), executor_(std::move(executor)) {}

asio::awaitable<Box> Waiter::wait(Arm arm) {
    auto initiate = [arm = std::move(arm)](auto handler) mutable {
        // Executor and slot come from the concrete handler, before it is erased.
        auto executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter>(Handler(std::move(handler)), executor);
        // Installed before arm() can publish the waiter: a completion from another thread must not
        // race with the emplace. Emits come only from the coroutine's own executor, as this does.
        if (slot.is_connected()) slot.template emplace<CancelWaiter>(CancelWaiter{waiter});
        // Once arm() publishes the waiter, another thread may complete it and, on a multi-threaded
        // executor, resume the coroutine and free its frame, which holds this initiation: nothing of
        // the frame may be used from here on, so arm runs from this stack.
        Arm localArm = std::move(arm);
        Hooks hooks = localArm(waiter);
        std::scoped_lock lock(waiter->hooksMutex_);
        waiter->hooks_ = std::move(hooks);
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Box)>(
        std::move(initiate), asio::use_awaitable);
}

Waiter::Hooks Waiter::hooks() const {
    std::scoped_lock lock(hooksMutex_);
    return hooks_;
}

void Waiter::cancelFromSlot() {
    cancelRequested_.store(true, std::memory_order_release);
    if (complete(cancellationError())) {
        if (auto onCancel = hooks().onCancel) onCancel();
    }
}

bool Waiter::complete(std::exception_ptr error, Box value) {
    if (done_.exchange(true, std::memory_order_acq_rel)) return false;
    // Only the winner touches handler_; the resumption is posted, so no caller's lock is held then.
    asio::post(executor_, [self = shared_from_this(), error = std::move(error), value = std::move(value)]() mutable {
        self->resume(std::move(error), std::move(value));
    });
    return true;
}

void Waiter::resume(std::exception_ptr error, Box value) {
    // Runs on the coroutine's executor, where cancellation is emitted too, so the check is exact.
    if (value && cancelRequested_.load(std::memory_order_acquire)) {
        if (auto giveBack = hooks().giveBack) {
            giveBack(std::move(value));
            error = cancellationError();
            value.reset();
        }
    }
    auto handler = std::move(handler_);
    std::move(handler)(std::move(error), std::move(value));
}

}  // namespace lumorra::core::detail
