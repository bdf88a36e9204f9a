/*
 * Hands out frame ids from one locked counter, so concurrent callers get different ones; a count
 * of 42 gives "f_42".
 */
#include "LumorraRemoteMac/agentcontrol/FrameCounter.h"

namespace lumorra::host {

FrameCounter& FrameCounter::shared() {
    static FrameCounter counter;
    return counter;
}

std::string FrameCounter::nextId() {
    std::uint64_t value = 0;
    {
        std::lock_guard guard(lock_);
        value = ++value_;
    }
    return "f_" + std::to_string(value);
}

}  // namespace lumorra::host
