#include "LumorraRemoteProtocol/presentation/RemoteWatchdog.h"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace lumorra::protocol {

namespace asio = core::asio;

// The handle of one timer: its cancellation signal (kept alive by the timer itself, since the
// spawned task's slot lives in it) and a flag that latches what the signal does not.
struct RemoteWatchdog::TimerTask {
    asio::cancellation_signal signal;
    bool cancelled = false;
};

RemoteWatchdog::RemoteWatchdog(asio::any_io_executor pool, core::Duration timeout, SleepFunction sleep,
                               BeforeFire beforeFire, TimeoutHandler onTimeout)
    : Actor(std::move(pool)),
      timeout_(timeout),
      sleep_(std::move(sleep)),
      beforeFire_(std::move(beforeFire)),
      onTimeout_(std::move(onTimeout)) {}

// Going away leaves a running timer alone: it finds no watchdog and ends.
RemoteWatchdog::~RemoteWatchdog() = default;

asio::awaitable<RemoteWatchdogArm> RemoteWatchdog::arm(RemoteConnectionGeneration generation) {
    return onStrand([self = shared_from_this(), generation = std::move(generation)]() -> asio::awaitable<RemoteWatchdogArm> {
        self->cancelTimer();
        RemoteWatchdogArm made(generation, core::Uuid::random());
        self->armed_ = made;
        self->startTimer(made);
        co_return made;
    });
}

asio::awaitable<void> RemoteWatchdog::satisfy(RemoteWatchdogArm arm) {
    return onStrand([self = shared_from_this(), arm = std::move(arm)]() -> asio::awaitable<void> {
        if (self->armed_ != arm) co_return;
        self->armed_.reset();
        self->cancelTimer();
    });
}

asio::awaitable<void> RemoteWatchdog::cancel() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        self->armed_.reset();
        self->cancelTimer();
        co_return;
    });
}

asio::awaitable<void> RemoteWatchdog::pause(RemoteWatchdogArm arm) {
    return onStrand([self = shared_from_this(), arm = std::move(arm)]() -> asio::awaitable<void> {
        if (self->armed_ == arm) self->cancelTimer();
        co_return;
    });
}

asio::awaitable<void> RemoteWatchdog::resume(RemoteWatchdogArm arm) {
    return onStrand([self = shared_from_this(), arm = std::move(arm)]() -> asio::awaitable<void> {
        if (self->armed_ == arm && !self->task_) self->startTimer(arm);
        co_return;
    });
}

void RemoteWatchdog::startTimer(const RemoteWatchdogArm& arm) {
    auto task = std::make_shared<TimerTask>();
    task_ = task;
    asio::co_spawn(strand(), runTimer(weak_from_this(), arm, timeout_, sleep_, beforeFire_, task),
                   asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr) {}));
}

void RemoteWatchdog::cancelTimer() {
    if (!task_) return;
    task_->cancelled = true;
    // Emitted where the timer runs, after the current step.
    asio::post(strand(), [task = task_] { task->signal.emit(asio::cancellation_type::terminal); });
    task_.reset();
}

asio::awaitable<void> RemoteWatchdog::fire(RemoteWatchdogArm arm) {
    // The arm is the only guard: a timer that got past its cancellation check still fires for an
    // arm that is current.
    if (armed_ != arm) co_return;
    armed_.reset();
    task_.reset();
    co_await onTimeout_(std::move(arm));
}

asio::awaitable<void> RemoteWatchdog::runTimer(std::weak_ptr<RemoteWatchdog> watchdog, RemoteWatchdogArm arm,
                                               core::Duration timeout, SleepFunction sleep, BeforeFire beforeFire,
                                               std::shared_ptr<TimerTask> task) {
    try {
        co_await sleep(timeout);
    } catch (...) {
        co_return;
    }
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (task->cancelled || cancellation.cancelled() != asio::cancellation_type::none) co_return;
    // From here on only the arm decides.
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await beforeFire();
    auto self = watchdog.lock();
    if (!self) co_return;
    co_await self->fire(std::move(arm));
}

}  // namespace lumorra::protocol
