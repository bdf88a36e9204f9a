#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <functional>

namespace lumorra::platform {

// The screensaver started; this user's session stopped being the active one (another user switched in).
enum class SessionEndEvent { screensaverStarted, sessionResigned };

// Moments after which the person at the machine is no longer using this session.
class SessionEndEvents {
public:
    using ObserverToken = std::uint64_t;

    virtual ~SessionEndEvents() = default;

    // `handler` runs on `executor` at each `event`; never after removeObserver returned for its token.
    virtual ObserverToken addObserver(SessionEndEvent event, core::asio::any_io_executor executor,
                                      std::function<void()> handler) = 0;
    // An unknown or already removed token is ignored.
    virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace lumorra::platform
