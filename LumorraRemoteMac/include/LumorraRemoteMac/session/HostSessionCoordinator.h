#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteMac/capture/HostCaptureRuntimeEvent.h"
#include "LumorraRemoteMac/capture/HostCaptureSession.h"
#include "LumorraRemoteMac/capture/HostCapturedFrame.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"
#include "LumorraRemoteMac/input/HostInputSession.h"
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"
#include "LumorraRemoteProtocol/host/RemoteCursorState.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/session/RemoteCloseReason.h"
#include "LumorraRemoteProtocol/session/RemoteSessionMachine.h"
#include "LumorraRemoteProtocol/session/RemoteSessionState.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::host {

// Called with a marker once the frame that carried it was encoded; any thread, any number of times.
using HostFrameMarkerEncoded = std::function<void(std::uint32_t)>;
// Receives every captured frame, with the marker it must carry (if any); any thread.
using HostMarkedFrameHandler =
    std::function<void(const HostCapturedFrame&, std::optional<std::uint32_t>, const HostFrameMarkerEncoded&)>;
// The one callback passed with every frame that carries no marker (so unmarked frames allocate nothing).
const HostFrameMarkerEncoded& ignoreEncodedFrameMarker();

// The per-connection state of one remote-desktop session on the host: the session machine, the
// connection generation and input epoch that fence everything, one capture start shared by all who
// ask for it, the first-frame marker on the way of frames to the session, the display switch, and
// input injection following streaming, loss, recovery and the Accessibility permission. Operations
// interleave at every wait and re-check afterwards what another may have changed; one overtaken that
// way ends with the kit's cancellation error.
class HostSessionCoordinator final : public core::Actor {
public:
    using CloseTransport = std::function<core::asio::awaitable<void>()>;
    using DisplaySwitchHandler = std::function<core::asio::awaitable<void>(HostDisplayGeometry, std::uint32_t)>;

    HostSessionCoordinator(core::asio::any_io_executor pool, std::shared_ptr<HostCaptureSession> capture,
                           std::shared_ptr<HostInputSession> input, HostMarkedFrameHandler frameHandler,
                           std::shared_ptr<HostFirstFrameWaiter> firstFrameWaiter, HostCaptureEventHandler eventHandler,
                           CloseTransport closeTransport, DisplaySwitchHandler displaySwitchHandler);

    core::asio::awaitable<protocol::RemoteSessionState> state();
    core::asio::awaitable<std::optional<std::string>> activeDisplayId();
    core::asio::awaitable<std::uint64_t> currentInputEpoch();

    core::asio::awaitable<void> authorize(protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<void> startCapture(protocol::RemoteQualityProfile profile,
                                             protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<void> markSignalConnected(protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<void> startStreaming(protocol::RemoteQualityProfile profile,
                                               protocol::RemoteConnectionGeneration generation);
    // True when the event was applied; false when its generation, epoch or the state does not fit.
    core::asio::awaitable<bool> receive(protocol::RemoteInputEvent event, protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<void> markConnectionLost(protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<void> markTransportRecovered(protocol::RemoteConnectionGeneration generation);
    // The new epoch, or none for another generation or when nothing changes.
    core::asio::awaitable<std::optional<std::uint64_t>> suspendInputPermission(protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<std::optional<std::uint64_t>> resumeInputPermission(protocol::RemoteConnectionGeneration generation);
    core::asio::awaitable<std::optional<protocol::RemoteCursorState>> currentCursorState();
    // Never fails.
    core::asio::awaitable<void> disconnect(protocol::RemoteCloseReason reason);

private:
    friend struct HostSessionCoordinatorTestProbe;  // sets the epoch near its limit
    using StartWaiter = std::shared_ptr<core::Promise<std::monostate>>;

    bool matches(const protocol::RemoteConnectionGeneration& generation) const;
    void checkEpochLimit() const;
    core::asio::awaitable<void> ensureCaptureStarted(protocol::RemoteQualityProfile profile);
    void resumeCaptureStartWaiters(std::exception_ptr error);
    core::asio::awaitable<void> disconnectOnStrand(protocol::RemoteCloseReason reason);
    core::asio::awaitable<bool> switchDisplay(protocol::RemoteInputEvent event, protocol::RemoteConnectionGeneration generation);
    HostFrameHandler framePath() const;

    const std::shared_ptr<HostCaptureSession> capture_;
    const std::shared_ptr<HostInputSession> input_;
    const std::shared_ptr<const HostMarkedFrameHandler> frameHandler_;
    const std::shared_ptr<HostFirstFrameWaiter> firstFrameWaiter_;
    const HostCaptureEventHandler captureEventHandler_;
    const CloseTransport closeTransport_;
    const DisplaySwitchHandler displaySwitchHandler_;
    // Touched only on the strand.
    protocol::RemoteSessionMachine machine_{protocol::RemoteSessionState::idle()};
    std::optional<protocol::RemoteConnectionGeneration> generation_;
    std::optional<HostDisplayGeometry> display_;
    std::uint64_t expectedInputEpoch_ = 0;
    bool inputPermissionSuspended_ = false;
    bool captureStarted_ = false;
    bool captureStarting_ = false;
    std::vector<StartWaiter> captureStartWaiters_;
    bool didCloseTransport_ = false;
};

}  // namespace lumorra::host
