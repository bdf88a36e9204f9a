/*
 * Decides whether a presented frame completes a pending display switch and, if so, acknowledges it
 * through the caller's callbacks. Session and control state are tested first, then the connection,
 * then the switch tokens, and last the fence. A check that fails before the enqueue returns false
 * with no callback run.
 */
#include "LumorraRemoteProtocol/presentation/RemotePresentedFrameOperation.h"

namespace lumorra::protocol {

namespace {

// Present on both sides and equal; an absent one on either side never matches.
template <class T>
bool presentAndEqual(const std::optional<T>& a, const std::optional<T>& b) {
    return a && b && *a == *b;
}

}  // namespace

// Comparing contexts is not enough, since two contexts that both lack a generation or an attempt
// could compare equal. Both must also be present and match the current ones.
bool RemotePresentedFrameOperation::belongsToConnection(
    const RemoteFramePresentationContext& currentPresentationContext,
    const std::optional<RemoteConnectionGeneration>& currentGeneration,
    const std::optional<RemoteConnectionAttemptToken>& currentAttempt) const {
    return presentationContext == currentPresentationContext &&
           presentAndEqual(presentationContext.generation, currentGeneration) &&
           presentAndEqual(presentationContext.connectionAttempt, currentAttempt);
}

bool RemotePresentedFrameOperation::commitDisplaySwitch(
    const RemoteFramePresentationContext& currentPresentationContext,
    const std::optional<RemoteConnectionGeneration>& currentGeneration,
    const std::optional<RemoteConnectionAttemptToken>& currentAttempt,
    const std::optional<RemoteDisplaySwitchToken>& pendingSwitchToken,
    const std::optional<RemoteConnectionAttemptToken>& pendingSwitchAttempt, const RemoteSessionState& sessionState,
    const RemoteControllerState& controllerState, bool controlTransportReady, bool isDisconnecting,
    bool awaitingSwitchFrame, RemoteDisplayPresentationFence& fence,
    const std::function<bool(std::uint32_t)>& enqueueAcknowledgement,
    const std::function<void()>& consumeGate) const {
    if (sessionState != RemoteSessionState::streaming() ||
        !controllerState.is<RemoteControllerState::Controlling>() || !controlTransportReady || isDisconnecting ||
        !awaitingSwitchFrame) {
        return false;
    }
    if (!belongsToConnection(currentPresentationContext, currentGeneration, currentAttempt)) return false;
    // The dereference relies on belongsToConnection having just required the attempt to be
    // present.
    const RemoteConnectionAttemptToken& attempt = *presentationContext.connectionAttempt;
    if (!presentAndEqual(presentationContext.connectionAttempt, pendingSwitchAttempt)) return false;
    if (!presentAndEqual(presentationContext.displaySwitchToken, pendingSwitchToken)) return false;
    const RemoteDisplaySwitchToken& token = *presentationContext.displaySwitchToken;

    const std::optional<std::uint32_t> marker = fence.markerForPresentation(token, frameMarkerToken, attempt);
    if (!marker) return false;
    // The order matters: a refused enqueue returns before the fence is told that the marker was
    // presented, and the gate is consumed only after both steps succeed.
    if (!enqueueAcknowledgement(*marker)) return false;
    if (!fence.present(token, frameMarkerToken, attempt, true)) return false;
    consumeGate();
    return true;
}

}  // namespace lumorra::protocol
