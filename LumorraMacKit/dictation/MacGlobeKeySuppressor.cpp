/*
 * Swallows the globe key's key-down and key-up events while a hold lasts and briefly afterwards,
 * using an event tap that is installed on demand. arm opens the window and release turns it into a
 * timed one; both replace the scheduled teardown, so at most one is tracked. The tap's callback
 * comes back through filter to shouldDrop, which decides from window_ alone whether a globe key
 * event is dropped.
 */
#include "dictation/MacGlobeKeySuppressor.h"

#include <chrono>
#include <utility>

namespace lumorra::mackit {

namespace asio = core::asio;

std::shared_ptr<MacGlobeKeySuppressor> MacGlobeKeySuppressor::make(asio::any_io_executor main,
                                                                  platform::GlobeKeyTap& taps,
                                                                  const platform::HostPermissions& permissions,
                                                                  core::Clock& clock) {
    return std::shared_ptr<MacGlobeKeySuppressor>(new MacGlobeKeySuppressor(std::move(main), taps, permissions, clock));
}

MacGlobeKeySuppressor::MacGlobeKeySuppressor(asio::any_io_executor main, platform::GlobeKeyTap& taps,
                                             const platform::HostPermissions& permissions, core::Clock& clock)
    : main_(std::move(main)), taps_(taps), permissions_(permissions), clock_(clock) {}

MacGlobeKeySuppressor::~MacGlobeKeySuppressor() {
    cancelTeardown();
    if (tap_) tap_->disable();
}

void MacGlobeKeySuppressor::arm() {
    cancelTeardown();
    window_ = MacGlobeSwallowWindow{true, std::nullopt};
    // An existing tap is reused when arm follows soon after a release. Without the accessibility
    // permission, or when creation fails, the window still opens but nothing is swallowed; the
    // next arm tries again.
    if (!tap_ && permissions_.accessibility()) install();
    scheduleTeardown(armTeardownSeconds);
}

void MacGlobeKeySuppressor::release() {
    // A release without a hold is ignored, so a repeated call neither extends the swallow time nor
    // moves the teardown.
    if (!window_.holding) return;
    window_ = MacGlobeSwallowWindow{false, now()};
    // Teardown comes 0.4 s after the release, just past the 0.35 s window, so the tap outlives the
    // period in which it has to swallow.
    scheduleTeardown(swallowAfterReleaseSeconds + releaseTeardownMarginSeconds);
}

void MacGlobeKeySuppressor::tearDown() {
    // Must come before uninstall, which drops the task handle without cancelling it.
    cancelTeardown();
    uninstall();
}

bool MacGlobeKeySuppressor::filter(const std::weak_ptr<MacGlobeKeySuppressor>& context, std::uint32_t type,
                                   std::uint16_t keyCode) {
    const auto suppressor = context.lock();
    if (!suppressor) return false;
    return suppressor->shouldDrop(type, keyCode);
}

void MacGlobeKeySuppressor::install() {
    // The tap is owned by this object, so a strong reference in its callback would form a cycle
    // and keep both alive.
    std::weak_ptr<MacGlobeKeySuppressor> context = weak_from_this();
    auto tap = taps_.create([context](std::uint32_t type, std::uint16_t keyCode) {
        return filter(context, type, keyCode);
    });
    if (!tap) return;
    tap->enable();
    tap_ = std::move(tap);
}

void MacGlobeKeySuppressor::uninstall() {
    // Called from the running teardown itself, so the handle is dropped, not cancelled.
    teardownTask_ = nullptr;
    window_ = MacGlobeSwallowWindow{};
    if (!tap_) return;
    tap_->disable();
    tap_ = nullptr;
}

void MacGlobeKeySuppressor::scheduleTeardown(double seconds) {
    cancelTeardown();
    const auto delay = std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds));
    teardownTask_ = core::DelayedAction::start(main_, clock_, core::TimeBase::uptime, delay,
                                               [owner = weak_from_this()] {
                                                   if (const auto suppressor = owner.lock()) suppressor->uninstall();
                                               });
}

void MacGlobeKeySuppressor::cancelTeardown() {
    if (const auto task = std::exchange(teardownTask_, nullptr)) task->cancel();
}

bool MacGlobeKeySuppressor::shouldDrop(std::uint32_t type, std::uint16_t keyCode) {
    if (type != platform::GlobeKeyTap::keyDown && type != platform::GlobeKeyTap::keyUp) {
        // The system can switch a tap off and reports that as an event of its own type; enabling
        // it again keeps the swallowing going for the rest of the hold.
        if ((type == platform::GlobeKeyTap::disabledByTimeout || type == platform::GlobeKeyTap::disabledByUserInput) &&
            tap_) {
            tap_->enable();
        }
        return false;
    }
    if (keyCode != globeKeyCode) return false;
    if (window_.holding) return true;
    if (!window_.releasedAt) return false;
    const double at = now();
    // Both ends are inclusive: after a release at 100.0 s, an event at 100.3 s is dropped and one
    // at 100.4 s passes.
    return *window_.releasedAt <= at && at <= *window_.releasedAt + swallowAfterReleaseSeconds;
}

double MacGlobeKeySuppressor::now() const {
    return std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
}

}  // namespace lumorra::mackit
