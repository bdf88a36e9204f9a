#pragma once

#include "LumorraRemoteProtocol/host/RemoteDisplaySwitchToken.h"
#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptToken.h"
#include "LumorraRemoteProtocol/presentation/RemoteDisplayPresentationFence.h"
#include "LumorraRemoteProtocol/presentation/RemoteFramePresentationContext.h"
#include "LumorraRemoteProtocol/presentation/RemoteFramePresentationTiming.h"
#include "LumorraRemoteProtocol/session/RemoteControllerState.h"
#include "LumorraRemoteProtocol/session/RemoteSessionState.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace lumorra::protocol {

// What the session applies when the renderer reports a frame as presented.
struct RemotePresentedFrameOperation {
    std::optional<RemoteFramePresentationTiming> timing;
    std::uint64_t version = 0;
    std::optional<std::uint32_t> frameMarkerToken;  // stamped by the host on the frame
    RemoteFramePresentationContext presentationContext;

    RemotePresentedFrameOperation(std::uint64_t version, std::optional<std::uint32_t> frameMarkerToken,
                                  RemoteFramePresentationContext presentationContext,
                                  std::optional<RemoteFramePresentationTiming> timing = std::nullopt)
        : timing(std::move(timing)),
          version(version),
          frameMarkerToken(frameMarkerToken),
          presentationContext(std::move(presentationContext)) {}

    // The frame's context is the current one, with a generation and attempt that are both present
    // and current.
    bool belongsToConnection(const RemoteFramePresentationContext& currentPresentationContext,
                             const std::optional<RemoteConnectionGeneration>& currentGeneration,
                             const std::optional<RemoteConnectionAttemptToken>& currentAttempt) const;

    // Completes the pending display switch from this frame: only while streaming and controlling
    // with the control transport ready, not disconnecting and awaiting the switch frame; only for
    // the current context, generation and attempt (also the switch's attempt) and the pending
    // switch; only when the fence accepts the frame's marker. Then queues the acknowledgement
    // (enqueueAcknowledgement(marker); false leaves the fence untouched), ends the fence's switch
    // and calls consumeGate(). Any failed step returns false at once.
    bool commitDisplaySwitch(const RemoteFramePresentationContext& currentPresentationContext,
                             const std::optional<RemoteConnectionGeneration>& currentGeneration,
                             const std::optional<RemoteConnectionAttemptToken>& currentAttempt,
                             const std::optional<RemoteDisplaySwitchToken>& pendingSwitchToken,
                             const std::optional<RemoteConnectionAttemptToken>& pendingSwitchAttempt,
                             const RemoteSessionState& sessionState, const RemoteControllerState& controllerState,
                             bool controlTransportReady, bool isDisconnecting, bool awaitingSwitchFrame,
                             RemoteDisplayPresentationFence& fence,
                             const std::function<bool(std::uint32_t)>& enqueueAcknowledgement,
                             const std::function<void()>& consumeGate) const;

    bool operator==(const RemotePresentedFrameOperation&) const = default;
};

}  // namespace lumorra::protocol
