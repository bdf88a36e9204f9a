#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"

#include <memory>

namespace lumorra::host::bench {

// The display every host benchmark streams.
HostDisplayGeometry benchDisplay();

// A capture that starts at once on that display and never delivers a frame.
class StillCapture final : public HostCaptureSession {
public:
    core::asio::awaitable<HostDisplayGeometry> start(protocol::RemoteQualityProfile, HostFrameHandler,
                                                     HostCaptureEventHandler) override;
    core::asio::awaitable<HostDisplayGeometry> switchDisplay(std::string) override;
    core::asio::awaitable<void> armStallWatchdog() override;
    core::asio::awaitable<void> stop() override;
};

// A session coordinator of generation "bench" over a still capture and `input`, authorised, connected
// and streaming; none when streaming did not start.
std::shared_ptr<HostSessionCoordinator> streamingCoordinator(core::Runtime& runtime, lumorra::testing::ManualClock& clock,
                                                             core::Random& random, std::shared_ptr<HostInputSession> input);

}  // namespace lumorra::host::bench
