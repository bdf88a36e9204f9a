#pragma once

#include "LumorraCore/async/Clock.h"

#include <cstdint>

namespace lumorra::host {

// The process-wide record of the key-downs the host posted itself (for the controller, agents or the
// screen locker), so that the privacy release hotkey never takes one of them for a press at the Mac.
// One time per key code, the latest; entries are overwritten, never removed. Times are uptime seconds
// (uptimeSeconds). Callable from any thread; the lock is held for one map access.
class HostInjectedKeyLedger {
public:
    HostInjectedKeyLedger() = delete;

    static void recordKeyDown(std::uint16_t keyCode, double at);
    // True when `keyCode` was recorded and now - recorded time <= within, so also for a recorded time
    // later than `now`. Only the key code is compared; modifiers play no part.
    static bool wasInjected(std::uint16_t keyCode, double within, double now);

    // `clock.uptime()` in seconds, the time base of both operations.
    static double uptimeSeconds(const core::Clock& clock = core::defaultClock());
};

}  // namespace lumorra::host
