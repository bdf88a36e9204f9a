#pragma once

#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"

#include <functional>

namespace lumorra::protocol {

// Where a typed key goes: to the host as a key event, or through the local input method.
enum class RemoteControllerKeyRoute { physical, inputMethod };

namespace RemoteControllerKeyRouting {

// Marked (uncommitted) text keeps the input method; otherwise control or command sends the key as a
// physical key; otherwise the input source decides. `inputSourceIsInputMethod` is asked only in that
// last case, since asking the system can be slow.
RemoteControllerKeyRoute route(RemoteKeyModifiers modifiers, const std::function<bool()>& inputSourceIsInputMethod,
                               bool hasMarkedText);

}  // namespace RemoteControllerKeyRouting

}  // namespace lumorra::protocol
