/*
 * Keeps the host awake as settings, hosting and session state require, and locks the screen some
 * time after a session ends. Most state changes go through reevaluate(), which swaps the power
 * assertion; the settings notification and the periodic monitor call it too. A session end can
 * start a grace timer, while lockOwed_ records that a lock is due until it is attempted or
 * dropped. File-only sessions have their own assertion and leave the lock state alone. There is no
 * mutex, and the timers run on main_, so calls must not run concurrently with that executor.
 */
#include "LumorraRemoteMac/power/HostPowerCoordinator.h"

#include "LumorraCore/async/Timer.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
using protocol::RemoteHostKeepAwakeLevel;
using protocol::RemoteHostSessionEndLockPolicy;

// Defined only here, so other code cannot build this tag and has to go through create().
struct HostPowerCoordinator::Private {};

namespace {
core::Duration graceDuration(double seconds) {
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds));
}
}  // namespace

std::shared_ptr<HostPowerCoordinator> HostPowerCoordinator::create(
    asio::any_io_executor main, std::shared_ptr<HostPowerAssertionBackend> backend,
    std::shared_ptr<HostScreenLocking> locker, std::shared_ptr<HostPowerSettingsReading> settings, bool isLockAgent,
    std::shared_ptr<platform::DistributedNotificationCenter> notifications, std::shared_ptr<HostDiagLog> log,
    core::Clock& clock) {
    return std::make_shared<HostPowerCoordinator>(Private{}, std::move(main), std::move(backend), std::move(locker),
                                                  std::move(settings), isLockAgent, std::move(notifications),
                                                  std::move(log), clock);
}

HostPowerCoordinator::HostPowerCoordinator(Private, asio::any_io_executor main,
                                           std::shared_ptr<HostPowerAssertionBackend> backend,
                                           std::shared_ptr<HostScreenLocking> locker,
                                           std::shared_ptr<HostPowerSettingsReading> settings, bool isLockAgent,
                                           std::shared_ptr<platform::DistributedNotificationCenter> notifications,
                                           std::shared_ptr<HostDiagLog> log, core::Clock& clock)
    : main_(std::move(main)),
      backend_(std::move(backend)),
      locker_(std::move(locker)),
      settings_(std::move(settings)),
      isLockAgent_(isLockAgent),
      notifications_(std::move(notifications)),
      log_(std::move(log)),
      clock_(clock) {}

// Pending timers need no cancelling here, as they hold weak references and end when they find the
// object gone.
HostPowerCoordinator::~HostPowerCoordinator() {
    if (settingsObserver_ && notifications_) notifications_->removeObserver(*settingsObserver_);
    if (assertionID_) backend_->release(*assertionID_);
    if (fileTransferAssertionID_) backend_->release(*fileTransferAssertionID_);
}

void HostPowerCoordinator::trace(const std::string& line) const {
    if (log_) log_->log(line);
}

void HostPowerCoordinator::reevaluate() {
    const auto mode = settings_->keepAwakeMode();
    // The power source is read only while no session is active; otherwise the policy gets no
    // value.
    const auto power = sessionActive_ ? std::optional<bool>{} : backend_->externalPowerConnected();
    const auto target = protocol::RemoteHostKeepAwakePolicy::level(mode, hosting_, sessionActive_, power, isLockAgent_);

    // A new target gives up the old assertion first. An unchanged target needs nothing more if it
    // is off or its assertion is held.
    if (target != level_) {
        if (assertionID_) backend_->release(*assertionID_);
        assertionID_.reset();
    } else if (target == Level::off || assertionID_) {
        return;
    }

    auto achieved = Level::off;
    if (target != Level::off) {
        const bool session = target == Level::session;
        // A session also keeps the display awake, while standby only keeps the system from
        // sleeping.
        assertionID_ = backend_->create(
            session ? HostPowerAssertionType::preventIdleDisplaySleep : HostPowerAssertionType::preventIdleSystemSleep,
            std::string(session ? sessionAssertionName : standbyAssertionName));
        if (assertionID_) {
            achieved = target;
        } else {
            // The level then stays off, so it still differs from the target and the next
            // evaluation tries again.
            trace("keep-awake assertion unavailable level=" + std::string(protocol::toWireText(target)));
        }
    }
    if (achieved == level_) return;
    level_ = achieved;
    trace("keep-awake level=" + std::string(protocol::toWireText(level_)));
    // Called after the level is stored, and only when it has changed.
    if (onLevelChange_) onLevelChange_(level_);
}

void HostPowerCoordinator::releaseFileTransferAssertion() {
    if (fileTransferAssertionID_) backend_->release(*fileTransferAssertionID_);
    fileTransferAssertionID_.reset();
}

void HostPowerCoordinator::setHosting(bool hosting) {
    hosting_ = hosting;
    // Without hosting no lock is due, and the file transfer assertion goes as well.
    if (!hosting) {
        cancelLockTimer();
        lockOwed_ = false;
        fileTransferSessionID_.reset();
        releaseFileTransferAssertion();
    }
    reevaluate();
}

void HostPowerCoordinator::sessionClaimed(const std::string& id, bool fileOnly) {
    if (fileOnly) {
        // A later file session takes over the id and shares the existing assertion, so the end of
        // the earlier one releases nothing.
        fileTransferSessionID_ = id;
        if (!fileTransferAssertionID_) {
            fileTransferAssertionID_ = backend_->create(HostPowerAssertionType::preventIdleSystemSleep,
                                                        std::string(fileTransferAssertionName));
        }
        return;
    }
    cancelLockTimer();  // an owed lock stays owed
    activeSessionID_ = id;
    sessionActive_ = true;
    backend_->declareUserActivity(std::string(sessionActivityName));
    reevaluate();
}

// Returns what was decided about locking and starts the grace timer when a lock is to follow. The
// session is marked as ended before the policy is asked.
HostPowerCoordinator::Decision HostPowerCoordinator::sessionEnded(const std::string& id, const std::string& closeCode,
                                                                  bool wasControlled, bool fileOnly) {
    if (fileOnly) {
        if (fileTransferSessionID_ == id) {
            fileTransferSessionID_.reset();
            releaseFileTransferAssertion();
        }
        return Decision::skip();
    }
    // If B was claimed after A, the late end of A must not mark B as ended. With no id stored, the
    // end is still processed.
    if (activeSessionID_ && *activeSessionID_ != id) return Decision::skip();
    activeSessionID_.reset();
    sessionActive_ = false;
    reevaluate();
    if (!hosting_) {
        lockOwed_ = false;
        return Decision::skip();
    }

    const auto decision =
        RemoteHostSessionEndLockPolicy::decision(settings_->lockOnSessionEnd(), isLockAgent_, wasControlled, closeCode);
    if (const auto* lock = std::get_if<Decision::LockAfterGrace>(&decision.value)) {
        lockOwed_ = true;
        scheduleLock(graceDuration(lock->seconds), closeCode);
        return decision;
    }
    // The policy wants no lock for this controlled session, which also settles a lock owed from an
    // earlier one.
    if (wasControlled) {
        lockOwed_ = false;
        return Decision::skip();
    }
    // A session after a controller's departure that is never controlled keeps the owed lock alive and
    // restarts its clock, unless the host itself ended it.
    const bool localEnd = RemoteHostSessionEndLockPolicy::isLocalEndCode(closeCode);
    if (lockOwed_ && !localEnd && settings_->lockOnSessionEnd()) {
        scheduleLock(graceDuration(RemoteHostSessionEndLockPolicy::recoveryGrace), closeCode);
        return Decision::lockAfterGrace(RemoteHostSessionEndLockPolicy::recoveryGrace);
    }
    if (localEnd) lockOwed_ = false;
    return Decision::skip();
}

void HostPowerCoordinator::cancelLockTimer() {
    // A timer that has already expired but not yet resumed can no longer be cancelled; the new
    // number makes it give up when it does resume.
    ++lockGeneration_;
    if (pendingLock_) pendingLock_->emit(asio::cancellation_type::terminal);
    pendingLock_.reset();
    pendingLockDeadline_.reset();
}

void HostPowerCoordinator::scheduleLock(core::Duration after, const std::string& reason) {
    cancelLockTimer();
    const auto generation = ++lockGeneration_;
    pendingLockDeadline_ = clock_.continuous() + after;
    trace("session-end lock pending reason=" + reason);
    auto signal = std::make_shared<asio::cancellation_signal>();
    pendingLock_ = signal;
    // The completion handler holds the signal, so the slot stays valid until the coroutine ends,
    // even after pendingLock_ is reset.
    asio::co_spawn(main_, lockTimer(weak_from_this(), clock_, after, generation, reason),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

// Takes its values by copy because it runs on after the caller returns. The clock is only
// referenced and must outlive the wait.
asio::awaitable<void> HostPowerCoordinator::lockTimer(std::weak_ptr<HostPowerCoordinator> weak, core::Clock& clock,
                                                      core::Duration after, std::int64_t generation,
                                                      std::string reason) {
    try {
        co_await core::Timer(clock).wait(after);
    } catch (const std::exception&) {
        co_return;  // cancelled
    }
    const auto self = weak.lock();
    // A newer schedule or a cancellation has changed the number, so this timer must not lock.
    if (!self || self->lockGeneration_ != generation) co_return;
    self->pendingLock_.reset();
    self->pendingLockDeadline_.reset();
    self->lockIfIdle(reason);
}

void HostPowerCoordinator::lockIfIdle(const std::string& reason) {
    if (sessionActive_) return;  // still owed
    if (!hosting_ || !lockOwed_) return;
    // Cleared before the attempt, so one owed lock leads to one attempt, whatever its outcome.
    lockOwed_ = false;
    // Read again, because the setting may have changed during the grace time.
    if (!settings_->lockOnSessionEnd()) return;
    // The attempt shares ownership of the locker and the log, so it does not need the coordinator
    // to stay alive.
    asio::co_spawn(main_, lockAttempt(locker_, log_, reason), asio::detached);
}

asio::awaitable<void> HostPowerCoordinator::lockAttempt(std::shared_ptr<HostScreenLocking> locker,
                                                        std::shared_ptr<HostDiagLog> log, std::string reason) {
    const auto outcome = co_await locker->lockScreen();
    if (log) {
        log->log("session-end lock outcome=" + std::string(toRawText(outcome)) + " reason=" + reason);
    }
}

void HostPowerCoordinator::startMonitoring(core::Duration interval) {
    // A second call does nothing until shutdown() has cleared the task.
    if (monitorTask_) return;
    if (notifications_) {
        const auto handler = [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->reevaluate();
        };
        settingsObserver_ = notifications_->addObserver(std::string(settingsChangedNotification), main_, handler);
    }
    auto signal = std::make_shared<asio::cancellation_signal>();
    monitorTask_ = signal;
    asio::co_spawn(main_, monitor(weak_from_this(), clock_, interval),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

asio::awaitable<void> HostPowerCoordinator::monitor(std::weak_ptr<HostPowerCoordinator> weak, core::Clock& clock,
                                                    core::Duration interval) {
    const core::Timer timer(clock);
    for (;;) {
        try {
            co_await timer.wait(interval);
        } catch (const std::exception&) {
            co_return;
        }
        // Locked anew in each round and let go before the next wait, so the monitor does not keep
        // the coordinator alive.
        const auto self = weak.lock();
        if (!self) co_return;
        self->reevaluate();
    }
}

// Stops the background work and clears the state before the last reevaluate(), so that the policy
// sees neither hosting nor a session. Calling it again finds nothing left to cancel or remove.
void HostPowerCoordinator::shutdown() {
    if (monitorTask_) monitorTask_->emit(asio::cancellation_type::terminal);
    monitorTask_.reset();
    if (settingsObserver_ && notifications_) notifications_->removeObserver(*settingsObserver_);
    settingsObserver_.reset();
    cancelLockTimer();
    lockOwed_ = false;
    fileTransferSessionID_.reset();
    releaseFileTransferAssertion();
    hosting_ = false;
    sessionActive_ = false;
    activeSessionID_.reset();
    reevaluate();
}

}  // namespace lumorra::host
