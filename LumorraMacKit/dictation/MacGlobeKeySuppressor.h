#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/DelayedAction.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/input/GlobeKeyTap.h"
#include "dictation/MacGlobeSwallowWindow.h"

#include <cstdint>
#include <memory>

namespace lumorra::mackit {

// Keeps the globe key's own system action from running while the fn key serves as the dictation
// hotkey: `arm` when a hold begins, `release` when fn goes up. The key tap exists only around holds and
// is torn down shortly after the release, or by a safety net long after the last arm. Main context only.
class MacGlobeKeySuppressor : public std::enable_shared_from_this<MacGlobeKeySuppressor> {
public:
    static constexpr double armTeardownSeconds = 310;
    static constexpr double swallowAfterReleaseSeconds = 0.35;
    static constexpr double releaseTeardownMarginSeconds = 0.05;
    static constexpr std::uint16_t globeKeyCode = 179;

    static std::shared_ptr<MacGlobeKeySuppressor> make(core::asio::any_io_executor main, platform::GlobeKeyTap& taps,
                                                      const platform::HostPermissions& permissions,
                                                      core::Clock& clock = core::defaultClock());
    ~MacGlobeKeySuppressor();

    MacGlobeKeySuppressor(const MacGlobeKeySuppressor&) = delete;
    MacGlobeKeySuppressor& operator=(const MacGlobeKeySuppressor&) = delete;

    void arm();
    void release();
    // Drops the pending teardown and the tap now (the hotkey monitors are gone).
    void tearDown();

    const MacGlobeSwallowWindow& window() const noexcept { return window_; }
    bool hasTap() const noexcept { return tap_ != nullptr; }
    bool teardownPending() const noexcept { return teardownTask_ != nullptr; }

    // The tap's decision on one event (true: swallow). An event that finds no suppressor passes.
    static bool filter(const std::weak_ptr<MacGlobeKeySuppressor>& context, std::uint32_t type, std::uint16_t keyCode);

private:
    MacGlobeKeySuppressor(core::asio::any_io_executor main, platform::GlobeKeyTap& taps,
                          const platform::HostPermissions& permissions, core::Clock& clock);

    void install();
    void uninstall();
    void scheduleTeardown(double seconds);
    void cancelTeardown();
    bool shouldDrop(std::uint32_t type, std::uint16_t keyCode);
    double now() const;

    core::asio::any_io_executor main_;
    platform::GlobeKeyTap& taps_;
    const platform::HostPermissions& permissions_;
    core::Clock& clock_;
    MacGlobeSwallowWindow window_;
    std::unique_ptr<platform::GlobeKeyTap::Tap> tap_;
    std::shared_ptr<core::DelayedAction> teardownTask_;
};

}  // namespace lumorra::mackit
