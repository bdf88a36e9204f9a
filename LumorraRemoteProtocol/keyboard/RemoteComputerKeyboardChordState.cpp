#include "LumorraRemoteProtocol/keyboard/RemoteComputerKeyboardChordState.h"

namespace lumorra::protocol {

void RemoteComputerKeyboardChordState::toggleComboMode() noexcept {
    comboMode = !comboMode;
    if (!comboMode) modifiers = {};
}

void RemoteComputerKeyboardChordState::toggleModifier(RemoteKeyModifiers m) noexcept {
    if (!modifiers.contains(m))
        modifiers |= m;
    else if (!m.isEmpty())
        modifiers -= m;
}

void RemoteComputerKeyboardChordState::consumeAfterCharacter() noexcept {
    if (!comboMode) modifiers = {};
}

}  // namespace lumorra::protocol
