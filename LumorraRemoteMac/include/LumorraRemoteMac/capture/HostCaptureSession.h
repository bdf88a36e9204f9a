#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/capture/HostCaptureRuntimeEvent.h"
#include "LumorraRemoteMac/capture/HostCapturedFrame.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"

#include <string>

namespace lumorra::host {

// What the session coordinator drives display capture with. Failures are HostCaptureError.
class HostCaptureSession {
public:
    virtual ~HostCaptureSession() = default;

    // Starts capturing the display the session chose; the display now captured.
    virtual core::asio::awaitable<HostDisplayGeometry> start(protocol::RemoteQualityProfile profile,
                                                             HostFrameHandler frameHandler,
                                                             HostCaptureEventHandler eventHandler) = 0;
    // Moves the running capture to the display with that id (its number in decimal).
    virtual core::asio::awaitable<HostDisplayGeometry> switchDisplay(std::string displayID) = 0;
    virtual core::asio::awaitable<void> armStallWatchdog() = 0;
    virtual core::asio::awaitable<void> stop() = 0;
};

}  // namespace lumorra::host
