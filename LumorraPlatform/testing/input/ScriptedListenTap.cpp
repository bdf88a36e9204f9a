#include "LumorraPlatform/testing/input/ScriptedListenTap.h"

#include <utility>

namespace lumorra::testing {

std::optional<platform::ListenTap::Stop> ScriptedListenTap::start(std::uint64_t mask, Handler handler) {
    const std::scoped_lock hold(lock_);
    lastMask_ = mask;
    if (refuse) return std::nullopt;
    ++starts_;
    handler_ = std::move(handler);
    const int generation = ++generation_;
    return Stop([this, generation] {
        const std::scoped_lock stopHold(lock_);
        ++stops_;
        if (generation_ == generation) handler_ = nullptr;
    });
}

bool ScriptedListenTap::emit(std::uint32_t type, std::int64_t userData) {
    Handler handler;
    {
        const std::scoped_lock hold(lock_);
        handler = handler_;
    }
    if (!handler) return false;
    handler(type, userData);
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

std::uint64_t ScriptedListenTap::lastMask() const {
    const std::scoped_lock hold(lock_);
    return lastMask_;
}

}  // namespace lumorra::testing
