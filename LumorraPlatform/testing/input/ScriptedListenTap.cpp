/*
 * Holds one handler at a time and counts starts, stops and enables. start() hands back two
 * closures tied to that start by a generation number, and emit() passes events to the current
 * handler. Both closures reach the tap through this, so it must outlive them.
 */
#include "LumorraPlatform/testing/input/ScriptedListenTap.h"

#include <utility>

namespace lumorra::testing {

bool ScriptedListenTap::preflight() {
    const std::scoped_lock hold(lock_);
    return access;
}

std::optional<platform::ListenTap::Running> ScriptedListenTap::start(std::uint64_t mask, Handler handler) {
    const std::scoped_lock hold(lock_);
    // Kept even when the start is refused.
    lastMask_ = mask;
    if (refuse) return std::nullopt;
    ++starts_;
    handler_ = std::move(handler);
    const int generation = ++generation_;
    Stop stop = [this, generation] {
        const std::scoped_lock stopHold(lock_);
        ++stops_;
        // A stop from an older start is counted but leaves the newer handler alone: after starts 1
        // and 2, stopping 1 keeps handler 2.
        if (generation_ == generation) handler_ = nullptr;
    };
    auto enable = [this, generation] {
        const std::scoped_lock enableHold(lock_);
        // Counts nothing once this start is stopped or replaced.
        if (generation_ == generation && handler_) ++enables_;
    };
    return Running{std::move(stop), std::move(enable)};
}

bool ScriptedListenTap::emit(std::uint32_t type, std::int64_t userData, platform::InputPoint location) {
    Handler handler;
    {
        const std::scoped_lock hold(lock_);
        // Copied so the handler runs unlocked and may stop the tap.
        handler = handler_;
    }
    if (!handler) return false;
    handler(type, location, userData);
    return true;
}

int ScriptedListenTap::starts() const {
    const std::scoped_lock hold(lock_);
    return starts_;
}

int ScriptedListenTap::stops() const {
    const std::scoped_lock hold(lock_);
    return stops_;
}

int ScriptedListenTap::enables() const {
    const std::scoped_lock hold(lock_);
    return enables_;
}

std::uint64_t ScriptedListenTap::lastMask() const {
    const std::scoped_lock hold(lock_);
    return lastMask_;
}

}  // namespace lumorra::testing
