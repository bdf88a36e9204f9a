#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <functional>

namespace lumorra::platform {

enum class ScreenLockEvent { locked, unlocked };

// The screen's lock and unlock events as the system announces them, for any observer of this user.
class ScreenLockEvents {
public:
    using ObserverToken = std::uint64_t;

    virtual ~ScreenLockEvents() = default;

    // `handler` runs on `executor` at each announcement of `event`; never after removeObserver returned
    // for its token, even when it was already on its way.
    virtual ObserverToken addObserver(ScreenLockEvent event, core::asio::any_io_executor executor,
                                      std::function<void()> handler) = 0;
    // An unknown or already removed token is ignored.
    virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace lumorra::platform
