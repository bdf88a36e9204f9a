/*
 * Works out the wait before the next renewal or retry, where an active host never waits longer
 * than an idle one.
 */
#include "LumorraRemoteMac/controlplane/HostPresenceRenewalPolicy.h"

#include <algorithm>
#include <cmath>

namespace lumorra::host {

core::Duration HostPresenceRenewalPolicy::delay(core::Duration after, bool active, core::Duration idleInterval) {
    const core::Duration interval = active ? std::min(idleInterval, activeInterval) : idleInterval;
    // With an interval of 20 s and after at 25 s the result is zero, not negative.
    return std::max(interval - after, core::Duration::zero());
}

std::chrono::duration<double> HostPresenceRenewalPolicy::retryDelay(std::int64_t attempt, bool active) {
    // Attempts 0 to 5 give 1, 2, 4, 8, 16 and 32 seconds, before the cap of 2 or 30 below.
    const double seconds = std::exp2(static_cast<double>(std::clamp<std::int64_t>(attempt, 0, 5)));
    return std::chrono::duration<double>(std::min(seconds, active ? 2.0 : 30.0));
}

}  // namespace lumorra::host
