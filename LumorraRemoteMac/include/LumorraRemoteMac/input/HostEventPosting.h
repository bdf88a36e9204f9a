#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/display/HostPoint.h"
#include "LumorraRemoteMac/input/HostPostedEvent.h"

namespace lumorra::host {

// An event poster: what the input injector and the screen locker post through.
class HostEventPosting {
public:
    virtual ~HostEventPosting() = default;

    // The pointer in global points.
    virtual core::asio::awaitable<HostPoint> pointerLocation() = 0;
    // Builds and delivers the events of one posted event; throws HostInputError::invalidEvent() when
    // one cannot be created or a button is unknown.
    virtual core::asio::awaitable<void> post(HostPostedEvent event) = 0;
};

}  // namespace lumorra::host
