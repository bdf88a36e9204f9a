#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

#include "LumorraCore/async/Asio.h"

namespace lumorra::core {

using Duration = std::chrono::nanoseconds;

// Tags that give each time base its own time_point type, so instants of different bases never mix.
// They have no now(): the current time always comes from a Clock object.
template <class Name>
struct TimeBaseTag {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = Duration;
    using time_point = std::chrono::time_point<TimeBaseTag, Duration>;
    static constexpr bool is_steady = true;
};
using UptimeBase = TimeBaseTag<struct UptimeName>;
using ContinuousBase = TimeBaseTag<struct ContinuousName>;

using UptimePoint = UptimeBase::time_point;          // since boot, stops while the machine sleeps
using ContinuousPoint = ContinuousBase::time_point;  // since boot, counts through sleep
using WallPoint = std::chrono::system_clock::time_point;

enum class TimeBase { uptime, continuous };

// All time of the system goes through a Clock: production uses systemClock(), tests a ManualClock
// (LumorraCore/testing). Components take a Clock& (defaulting to defaultClock()).
class Clock {
public:
    virtual ~Clock() = default;

    virtual UptimePoint uptime() const = 0;          // CLOCK_MONOTONIC
    virtual ContinuousPoint continuous() const = 0;  // CLOCK_BOOTTIME
    virtual WallPoint wall() const = 0;              // system time, for timestamps and expiries

    // Completes when `base` reaches `deadline` (time since the base's origin), at once when it has
    // already passed. Cancellable through the awaiting coroutine's slot: then it throws
    // boost::system::system_error(operation_aborted). Use Timer or sleep() rather than this.
    virtual asio::awaitable<void> waitUntil(TimeBase base, Duration deadline) = 0;

    Duration now(TimeBase base) const;
};

// The real clocks of the machine.
Clock& systemClock();

// The clock of components that are not given one: systemClock() unless replaced.
Clock& defaultClock();
// Replaces the default clock (nullptr restores systemClock()) and returns the previous one. For test
// set-up only: components should be handed their clock.
Clock* setDefaultClock(Clock* clock);

}  // namespace lumorra::core
