/*
 * Watches input through an event tap and tells a callback when a person is active, at most once
 * per throttle interval. start() gets the tap from the factory; its handler drops events the
 * filter does not count as human and passes the rest to handle(), which applies the throttle. The
 * stop function and the last firing time share one lock, and neither the stop function nor the
 * callback runs while it is held.
 */
#include "LumorraRemoteMac/input/HostHumanInputMonitor.h"

#include "LumorraRemoteMac/input/HostHumanInputFilter.h"

#include <chrono>
#include <utility>

namespace lumorra::host {

std::shared_ptr<HostHumanInputMonitor> HostHumanInputMonitor::create(double throttleSeconds, TapFactory tapFactory,
                                                                     const core::Clock& clock) {
    return std::make_shared<HostHumanInputMonitor>(throttleSeconds, std::move(tapFactory), clock);
}

HostHumanInputMonitor::TapFactory HostHumanInputMonitor::liveTap(std::shared_ptr<platform::ListenTap> tap) {
    return [tap = std::move(tap)](std::uint64_t mask, TapHandler handler) -> std::optional<StopFunction> {
        auto running = tap->start(mask, std::move(handler));
        if (!running) return std::nullopt;
        return std::move(running->stop);
    };
}

HostHumanInputMonitor::HostHumanInputMonitor(double throttleSeconds, TapFactory tapFactory, const core::Clock& clock)
    : tapFactory_(std::move(tapFactory)), throttleSeconds_(throttleSeconds), clock_(clock) {}

void HostHumanInputMonitor::stop() {
    std::optional<StopFunction> running;
    {
        const std::scoped_lock hold(lock_);
        // Swapped out under the lock, so that of two overlapping calls only one runs the stop
        // function.
        running = std::exchange(stopTap_, std::nullopt);
    }
    if (running && *running) (*running)();
}

bool HostHumanInputMonitor::start(std::function<void()> onHuman) {
    stop();
    {
        const std::scoped_lock hold(lock_);
        // Minus infinity lets the first human event through whatever the clock reads.
        lastFired_ = -std::numeric_limits<double>::infinity();
    }
    // The weak reference keeps the tap's handler from holding the monitor alive.
    TapHandler handler = [weak = weak_from_this(), onHuman = std::move(onHuman)](std::uint32_t type, platform::InputPoint,
                                                                                  std::int64_t userData) {
        if (!HostHumanInputFilter::isHuman(type, userData)) return;
        if (const auto self = weak.lock()) self->handle(type, userData, onHuman);
    };
    std::optional<StopFunction> stopFunction = tapFactory_ ? tapFactory_(HostHumanInputFilter::mask, std::move(handler))
                                                           : std::nullopt;
    if (!stopFunction) return false;
    std::optional<StopFunction> replaced;
    {
        const std::scoped_lock hold(lock_);
        replaced = std::exchange(stopTap_, std::move(stopFunction));
    }
    // A stop function stored meanwhile is released uncalled, outside the lock.
    replaced.reset();
    return true;
}

void HostHumanInputMonitor::handle(std::uint32_t, std::int64_t, const std::function<void()>& onHuman) {
    const double now = std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
    {
        const std::scoped_lock hold(lock_);
        // With a throttle of 0.5, after a firing at 10.0 an event at 10.25 is dropped and one at
        // 10.5 fires. Dropped events do not extend the wait.
        if (now - lastFired_ < throttleSeconds_) return;
        lastFired_ = now;
    }
    if (onHuman) onHuman();
}

}  // namespace lumorra::host
