#include "LumorraRemoteProtocol/keyboard/RemoteControllerKeyRouting.h"

namespace lumorra::protocol {

RemoteControllerKeyRoute RemoteControllerKeyRouting::route(RemoteKeyModifiers modifiers,
                                                           const std::function<bool()>& inputSourceIsInputMethod,
                                                           bool hasMarkedText) {
    if (hasMarkedText) return RemoteControllerKeyRoute::inputMethod;
    if (!modifiers.isDisjoint(RemoteKeyModifiers{RemoteKeyModifiers::control(), RemoteKeyModifiers::command()}))
        return RemoteControllerKeyRoute::physical;
    return inputSourceIsInputMethod() ? RemoteControllerKeyRoute::inputMethod : RemoteControllerKeyRoute::physical;
}

}  // namespace lumorra::protocol
