#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>

namespace lumorra::host {

// The timing of the presence loop: how long one renewal may take and how long to wait after it.
struct HostPresenceRenewalPolicy {
    HostPresenceRenewalPolicy() = delete;

    static constexpr core::Duration budget = std::chrono::seconds(8);
    // While a session runs, renewals come at least this often.
    static constexpr core::Duration activeInterval = std::chrono::seconds(10);

    // The pause after a renewal that took `after`: the interval (at most 10 s while active) less the
    // time taken, never negative.
    static core::Duration delay(core::Duration after, bool active, core::Duration idleInterval);
    // The pause after a failed renewal: 2^attempt seconds with the attempt clamped to 0...5, at most
    // 2 s while active and 30 s otherwise.
    static std::chrono::duration<double> retryDelay(std::int64_t attempt, bool active);
};

}  // namespace lumorra::host
