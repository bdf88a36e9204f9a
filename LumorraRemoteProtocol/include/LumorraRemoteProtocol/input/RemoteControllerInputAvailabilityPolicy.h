#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/session/RemoteControllerState.h"

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// When the controller may take in user input and send what it buffered.
struct RemoteControllerInputAvailabilityPolicy {
    RemoteControllerInputAvailabilityPolicy() = delete;

    // Only while `controlling` with none of the five flags set.
    static bool canAccept(const RemoteControllerState& controllerState, bool isDisconnecting,
                          bool displaySwitchPending, bool awaitingSwitchFrame, bool awaitingRecoveryFrame,
                          bool recoveryPresentationPending) noexcept;
    // While `controlling` and not disconnecting: system actions stay available during a display switch,
    // so the two switch flags are taken but do not count.
    static bool canAcceptSystemAction(const RemoteControllerState& controllerState, bool isDisconnecting,
                                      bool awaitingSwitchFrame, bool displaySwitchPending) noexcept;
    // "keyboard.key" needs only `controlling` and no disconnect. Any other event also needs no pending
    // frame wait; during a display switch it needs a selection sequence S and then goes only when issued
    // before S, or when it is the "display.select" of S itself.
    static bool canSendBuffered(const RemoteInputEvent& event, const RemoteControllerState& controllerState,
                                bool isDisconnecting, bool displaySwitchPending,
                                std::optional<std::uint64_t> pendingDisplaySelectionSequence,
                                bool awaitingSwitchFrame, bool awaitingRecoveryFrame,
                                bool recoveryPresentationPending) noexcept;
};

}  // namespace lumorra::protocol
