/*
 * Selects the kinds that qualify for the fast path, by exact name: buttons, keys and text, and no
 * others.
 */
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyPolicy.h"

namespace lumorra::protocol::RemoteInputRedundancyPolicy {

bool isFastPathKind(const RemoteInputKind& kind) noexcept {
    return kind.rawValue == "pointer.button" || kind.rawValue == "keyboard.key" || kind.rawValue == "keyboard.text";
}

}  // namespace lumorra::protocol::RemoteInputRedundancyPolicy
