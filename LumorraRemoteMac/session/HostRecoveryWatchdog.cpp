/*
 * Calls onTimeout with the armed token when its delay runs out without a new arm or a cancel. arm,
 * cancel and armedToken run on the actor's strand, and so does the timer coroutine between its
 * awaits, which keeps armedToken_ and task_ consistent without a lock. An expired run disarms the
 * watchdog before it makes the call, so each arm leads to one call at most.
 */
#include "LumorraRemoteMac/session/HostRecoveryWatchdog.h"

#include "session/HostRecoveryTimerTask.h"

#include "LumorraCore/async/Timer.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace lumorra::host {

namespace asio = core::asio;

// The watchdogs that take it mark themselves armed: a sleep whose timer cannot be armed (no descriptor left)
// is tried again, so it still ends, rather than failing and leaving its owner armed with nothing to fire.
HostRecoverySleep hostContinuousSleep(core::Clock& clock) {
    // The clock is captured by reference and must outlive the returned function and its sleeps.
    return [&clock](core::Duration d) { return core::Timer(clock).waitRetrying(d); };
}

std::shared_ptr<HostRecoveryWatchdog> HostRecoveryWatchdog::create(asio::any_io_executor pool, core::Duration timeout,
                                                                   HostRecoverySleep sleep, OnTimeout onTimeout) {
    return std::make_shared<HostRecoveryWatchdog>(std::move(pool), timeout, std::move(sleep), std::move(onTimeout));
}

HostRecoveryWatchdog::HostRecoveryWatchdog(asio::any_io_executor pool, core::Duration timeout, HostRecoverySleep sleep,
                                           OnTimeout onTimeout)
    : core::Actor(std::move(pool)), timeout_(timeout), sleep_(std::move(sleep)), onTimeout_(std::move(onTimeout)) {}

HostRecoveryWatchdog::~HostRecoveryWatchdog() = default;

asio::awaitable<void> HostRecoveryWatchdog::arm(HostRecoveryWatchdogToken token, std::optional<core::Duration> timeout) {
    return onStrand([this, token, timeout]() -> asio::awaitable<void> {
        // One timer at a time: arming again stops the earlier run, even for the same token. A
        // timeout given here replaces timeout_ for this run alone.
        if (task_) task_->cancel();
        armedToken_ = token;
        auto task = std::make_shared<HostRecoveryTimerTask>();
        auto body = [weak = weak_from_this(), task, token, delay = timeout.value_or(timeout_),
                     sleep = sleep_]() -> asio::awaitable<void> {
            try {
                co_await sleep(delay);
            } catch (...) {
                co_return;
            }
            // A cancel may arrive after the sleep has ended but before this line runs; the signal
            // has no effect then, the flag does.
            if (task->cancelled) co_return;
            auto self = weak.lock();
            if (!self) co_return;
            if (!self->armedToken_ || *self->armedToken_ != token) co_return;  // on the strand
            // Disarmed before the callback, so a callback that arms again does not have its new
            // token and task wiped afterwards.
            self->armedToken_.reset();
            self->task_.reset();
            auto onTimeout = self->onTimeout_;
            // The strong pointer is dropped so that a long callback does not keep the watchdog
            // alive; the copied function stays in this coroutine.
            self.reset();
            co_await onTimeout(token);
        };
        task_ = task;
        asio::co_spawn(strand(), std::move(body), asio::bind_cancellation_slot(task->signal.slot(), asio::detached));
        co_return;
    });
}

asio::awaitable<void> HostRecoveryWatchdog::cancel(std::optional<HostRecoveryWatchdogToken> token) {
    return onStrand([this, token]() -> asio::awaitable<void> {
        // With a token, only that arming is cancelled, so a late cancel for an old token leaves a
        // newer one running. Without a token, whatever is armed ends.
        if (token && armedToken_ != token) co_return;
        armedToken_.reset();
        if (task_) task_->cancel();
        task_.reset();
        co_return;
    });
}

asio::awaitable<std::optional<HostRecoveryWatchdogToken>> HostRecoveryWatchdog::armedToken() {
    return onStrand([this]() -> asio::awaitable<std::optional<HostRecoveryWatchdogToken>> { co_return armedToken_; });
}

}  // namespace lumorra::host
