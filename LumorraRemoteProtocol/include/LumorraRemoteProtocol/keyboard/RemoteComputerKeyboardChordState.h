#pragma once

#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"

namespace lumorra::protocol {

// The sticky modifiers held while the user builds a chord on the computer keyboard. Outside combo
// mode a latched modifier applies to one key only.
struct RemoteComputerKeyboardChordState {
    bool comboMode = false;
    RemoteKeyModifiers modifiers;

    // Switching combo mode off drops the held modifiers.
    void toggleComboMode() noexcept;
    // Adds `m` unless all of it is held; then removes it. An empty set changes nothing.
    void toggleModifier(RemoteKeyModifiers m) noexcept;
    // After a character was sent: clears the modifiers unless combo mode is on.
    void consumeAfterCharacter() noexcept;

    bool operator==(const RemoteComputerKeyboardChordState&) const = default;
};

}  // namespace lumorra::protocol
