#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <functional>

namespace lumorra::platform {

// The machine is about to sleep; it woke; this user's session became the active one again.
enum class SessionActivityEvent { willSleep, didWake, becameActive };

// Moments after which what is known about the person at the machine may be stale.
class SessionActivityEvents {
public:
    using ObserverToken = std::uint64_t;

    virtual ~SessionActivityEvents() = default;

    // `handler` runs on `executor` at each `event`; never after removeObserver returned for its token.
    virtual ObserverToken addObserver(SessionActivityEvent event, core::asio::any_io_executor executor,
                                      std::function<void()> handler) = 0;
    // An unknown or already removed token is ignored.
    virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace lumorra::platform
