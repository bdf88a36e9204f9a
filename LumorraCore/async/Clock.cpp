#include "LumorraCore/async/Clock.h"

#include <atomic>

namespace lumorra::core {

namespace {
std::atomic<Clock*> replacementClock{nullptr};
}

Duration Clock::now(TimeBase base) const {
    return base == TimeBase::uptime ? uptime().time_since_epoch() : continuous().time_since_epoch();
}

Clock& defaultClock() {
    Clock* clock = replacementClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : systemClock();
}

Clock* setDefaultClock(Clock* clock) { return replacementClock.exchange(clock, std::memory_order_acq_rel); }

}  // namespace lumorra::core
