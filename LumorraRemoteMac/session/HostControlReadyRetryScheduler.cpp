/*
 * Calls send for an armed token after each delay in a list, until the list ends or the run is
 * replaced or cancelled. The scheduler's methods run on the actor's strand, which guards
 * armedToken_ and task_. arm starts a coroutine there with its own copies of the delays, sleep and
 * send, and after each sleep that coroutine checks that its token is still the armed one.
 * HostControlReadyRetryOperation is a separate step that sends only while the input epoch is
 * unchanged.
 */
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"

#include "session/HostRecoveryTimerTask.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace lumorra::host {

namespace asio = core::asio;

std::shared_ptr<HostControlReadyRetryScheduler> HostControlReadyRetryScheduler::create(
    asio::any_io_executor pool, std::vector<core::Duration> retryDelays, HostRecoverySleep sleep, Send send) {
    return std::make_shared<HostControlReadyRetryScheduler>(std::move(pool), std::move(retryDelays), std::move(sleep),
                                                            std::move(send));
}

HostControlReadyRetryScheduler::HostControlReadyRetryScheduler(asio::any_io_executor pool,
                                                               std::vector<core::Duration> retryDelays,
                                                               HostRecoverySleep sleep, Send send)
    : core::Actor(std::move(pool)), retryDelays_(std::move(retryDelays)), sleep_(std::move(sleep)), send_(std::move(send)) {}

HostControlReadyRetryScheduler::~HostControlReadyRetryScheduler() = default;

// The delays add up: 1 s, 2 s and 4 s give sends at 1 s, 3 s and 7 s after arming, plus the time
// the earlier sends take.
asio::awaitable<void> HostControlReadyRetryScheduler::arm(HostRecoveryWatchdogToken token, std::uint64_t inputEpoch) {
    return onStrand([this, token, inputEpoch]() -> asio::awaitable<void> {
        if (task_) task_->cancel();
        armedToken_ = token;
        auto task = std::make_shared<HostRecoveryTimerTask>();
        // The coroutine runs on the strand between its sleeps, and the strand is not held while it
        // awaits: an arm or cancel meanwhile takes effect at once.
        auto body = [weak = weak_from_this(), task, token, inputEpoch, delays = retryDelays_, sleep = sleep_,
                     send = send_]() -> asio::awaitable<void> {
            for (const auto delay : delays) {
                try {
                    co_await sleep(delay);
                } catch (...) {
                    co_return;
                }
                // The signal does nothing once the sleep has completed, so the flag catches a
                // cancel that comes between the timer ending and this line.
                if (task->cancelled) co_return;
                {
                    // The strong pointer lives for this check alone, so neither the send nor the
                    // next sleep keeps the scheduler alive.
                    auto self = weak.lock();
                    if (!self || self->armedToken_ != token) co_return;
                }
                // A send in progress is not cut off by a new arm or a cancel; the run stops at its next step.
                co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
                co_await send(token, inputEpoch);
                // Makes the next sleep cancellable again. A signal emitted during the send is not
                // carried over; the flag stops the run after that sleep.
                co_await asio::this_coro::reset_cancellation_state();
            }
            auto self = weak.lock();
            // Reached when the delays are used up, or at once for an empty list. The comparison
            // leaves a different token armed meanwhile, and its task, in place.
            if (self && self->armedToken_ == token) {
                self->armedToken_.reset();
                self->task_.reset();
            }
        };
        task_ = task;
        asio::co_spawn(strand(), std::move(body), asio::bind_cancellation_slot(task->signal.slot(), asio::detached));
        co_return;
    });
}

asio::awaitable<void> HostControlReadyRetryScheduler::cancel() {
    return onStrand([this]() -> asio::awaitable<void> {
        armedToken_.reset();
        if (task_) task_->cancel();
        task_.reset();
        co_return;
    });
}

asio::awaitable<std::optional<HostRecoveryWatchdogToken>> HostControlReadyRetryScheduler::armedToken() {
    return onStrand([this]() -> asio::awaitable<std::optional<HostRecoveryWatchdogToken>> { co_return armedToken_; });
}

asio::awaitable<void> HostControlReadyRetryOperation::run(
    HostRecoveryWatchdogToken token, std::uint64_t inputEpoch, std::function<asio::awaitable<std::uint64_t>()> currentInputEpoch,
    std::function<asio::awaitable<void>(HostRecoveryWatchdogToken, std::uint64_t)> attemptSendIfCurrent) {
    // Read just before sending: a run armed at epoch 4 sends nothing once the current epoch is 5.
    const auto current = co_await currentInputEpoch();
    if (current != inputEpoch) co_return;
    co_await attemptSendIfCurrent(token, inputEpoch);
}

}  // namespace lumorra::host
