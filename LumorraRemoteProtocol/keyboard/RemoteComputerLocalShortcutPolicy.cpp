#include "LumorraRemoteProtocol/keyboard/RemoteComputerLocalShortcutPolicy.h"

namespace lumorra::protocol {

bool RemoteComputerLocalShortcutPolicy::shouldKeepLocal(std::uint16_t keyCode, RemoteKeyModifiers modifiers) noexcept {
    if (keyCode != commandQ && keyCode != commandW) return false;
    const RemoteKeyModifiers chord = RemoteKeyModifiers{RemoteKeyModifiers::control(), RemoteKeyModifiers::option(),
                                                        RemoteKeyModifiers::command()};
    return (modifiers & chord) == RemoteKeyModifiers::command();
}

}  // namespace lumorra::protocol
