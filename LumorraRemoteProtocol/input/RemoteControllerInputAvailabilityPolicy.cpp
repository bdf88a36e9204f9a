/*
 * Answers whether controller input may pass now, from flags the caller hands in and without state
 * of its own. Each answer needs the Controlling state and no disconnect under way. New input also
 * waits for display switches and recovery, system actions do not, and buffered events are judged
 * singly by kind and sequence.
 */
#include "LumorraRemoteProtocol/input/RemoteControllerInputAvailabilityPolicy.h"

namespace lumorra::protocol {

bool RemoteControllerInputAvailabilityPolicy::canAccept(const RemoteControllerState& controllerState,
                                                        bool isDisconnecting, bool displaySwitchPending,
                                                        bool awaitingSwitchFrame, bool awaitingRecoveryFrame,
                                                        bool recoveryPresentationPending) noexcept {
    return controllerState.is<RemoteControllerState::Controlling>() && !isDisconnecting && !displaySwitchPending &&
           !awaitingSwitchFrame && !awaitingRecoveryFrame && !recoveryPresentationPending;
}

bool RemoteControllerInputAvailabilityPolicy::canAcceptSystemAction(const RemoteControllerState& controllerState,
                                                                    bool isDisconnecting, bool, bool) noexcept {
    return controllerState.is<RemoteControllerState::Controlling>() && !isDisconnecting;
}

bool RemoteControllerInputAvailabilityPolicy::canSendBuffered(
    const RemoteInputEvent& event, const RemoteControllerState& controllerState, bool isDisconnecting,
    bool displaySwitchPending, std::optional<std::uint64_t> pendingDisplaySelectionSequence,
    bool awaitingSwitchFrame, bool awaitingRecoveryFrame, bool recoveryPresentationPending) noexcept {
    const bool live = controllerState.is<RemoteControllerState::Controlling>() && !isDisconnecting;
    // Keyboard events skip the display and frame checks below, so they still go out in the middle
    // of a display switch.
    if (event.kind == RemoteInputKind::keyboard()) return live;
    if (!live || awaitingSwitchFrame || awaitingRecoveryFrame || recoveryPresentationPending) return false;
    if (!displaySwitchPending) return true;
    if (!pendingDisplaySelectionSequence) return false;
    const std::uint64_t selection = *pendingDisplaySelectionSequence;
    // With the selection at sequence 10, event 9 may go and event 11 must wait; 10 itself passes
    // only as the selection.
    if (event.sequence != selection) return event.sequence < selection;  // issued before the selection
    return event.kind == RemoteInputKind::selectDisplay();
}

}  // namespace lumorra::protocol
