#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/presentation/RemoteWatchdogArm.h"
#include "LumorraRemoteProtocol/signalling/RemoteWaitThenRunOperation.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <functional>
#include <memory>
#include <optional>

namespace lumorra::protocol {

// A one-shot watchdog of the controller's session, armed for one connection generation. When its
// time-out runs out before the arm is satisfied, it awaits `beforeFire`, then calls `onTimeout` with
// the arm, once and only while that arm is still the current one; late timers of earlier arms never
// fire. Each timer is a task on the watchdog's strand that holds the watchdog only weakly: when the
// watchdog goes away its timer is not cancelled, but it finds no watchdog after `beforeFire` and
// ends. Create watchdogs through the subclasses' create() (they live in a shared_ptr).
class RemoteWatchdog : public core::Actor, public std::enable_shared_from_this<RemoteWatchdog> {
public:
    // Waits for the given duration; every timer uses it. Failing ends that timer silently.
    using SleepFunction = RemoteSleepFunction;
    using BeforeFire = std::function<core::asio::awaitable<void>()>;
    using TimeoutHandler = std::function<core::asio::awaitable<void>(RemoteWatchdogArm)>;

    ~RemoteWatchdog() override;

    core::Duration timeout() const noexcept { return timeout_; }

    // Cancels a running timer (without waiting for it), makes a new arm and starts its timer.
    core::asio::awaitable<RemoteWatchdogArm> arm(RemoteConnectionGeneration generation);
    // Disarms and cancels the timer when this arm is the current one; a stale arm changes nothing.
    core::asio::awaitable<void> satisfy(RemoteWatchdogArm arm);
    // Disarms and cancels the timer, whatever was armed.
    core::asio::awaitable<void> cancel();

protected:
    RemoteWatchdog(core::asio::any_io_executor pool, core::Duration timeout, SleepFunction sleep,
                   BeforeFire beforeFire, TimeoutHandler onTimeout);

    // Stops the current arm's timer and keeps the arm.
    core::asio::awaitable<void> pause(RemoteWatchdogArm arm);
    // Starts a full time-out again for the current, paused arm; a running timer is left alone.
    core::asio::awaitable<void> resume(RemoteWatchdogArm arm);

private:
    struct TimerTask;

    void startTimer(const RemoteWatchdogArm& arm);
    void cancelTimer();
    core::asio::awaitable<void> fire(RemoteWatchdogArm arm);
    static core::asio::awaitable<void> runTimer(std::weak_ptr<RemoteWatchdog> watchdog, RemoteWatchdogArm arm,
                                                core::Duration timeout, SleepFunction sleep, BeforeFire beforeFire,
                                                std::shared_ptr<TimerTask> task);

    const core::Duration timeout_;
    const SleepFunction sleep_;
    const BeforeFire beforeFire_;
    const TimeoutHandler onTimeout_;
    // Touched only on the strand.
    std::optional<RemoteWatchdogArm> armed_;
    std::shared_ptr<TimerTask> task_;
};

}  // namespace lumorra::protocol
