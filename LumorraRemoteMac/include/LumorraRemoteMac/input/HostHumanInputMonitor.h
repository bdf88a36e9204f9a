#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/input/ListenTap.h"
#include "LumorraRemoteMac/input/HostHumanInputMonitoring.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace lumorra::host {

// Watches the system's input without changing it and calls the handler on a person's input, at most
// once per throttle interval of uptime (the first event after `start` always). `start` and `stop` may
// be called from any thread; the stop function and the handler are always called outside the lock.
// Dropping the monitor releases a running tap's stop function without calling it.
class HostHumanInputMonitor final : public HostHumanInputMonitoring,
                                    public std::enable_shared_from_this<HostHumanInputMonitor> {
public:
    using TapHandler = platform::ListenTap::Handler;
    using StopFunction = platform::ListenTap::Stop;
    // (event mask, handler) -> the running tap's stop function; none when the tap cannot be made.
    using TapFactory = std::function<std::optional<StopFunction>(std::uint64_t mask, TapHandler handler)>;

    static std::shared_ptr<HostHumanInputMonitor> create(double throttleSeconds, TapFactory tapFactory,
                                                         const core::Clock& clock = core::defaultClock());
    // The factory over the platform's listen tap.
    static TapFactory liveTap(std::shared_ptr<platform::ListenTap> tap);

    bool start(std::function<void()> onHuman) override;
    void stop() override;

    HostHumanInputMonitor(double throttleSeconds, TapFactory tapFactory, const core::Clock& clock);

private:
    void handle(std::uint32_t type, std::int64_t userData, const std::function<void()>& onHuman);

    const TapFactory tapFactory_;
    const double throttleSeconds_;
    const core::Clock& clock_;
    std::mutex lock_;
    std::optional<StopFunction> stopTap_;
    double lastFired_ = -std::numeric_limits<double>::infinity();
};

}  // namespace lumorra::host
